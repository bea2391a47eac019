#pragma once
// The program's window as it starts, with the shipped models, for the tools that photograph it on a
// display: settings deployed, window built and shown, a folder dropped on it.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>

#include "core/resource_folder.h"
#include "shell/app_object.h"
#include "shell/settings_deployment.h"
#include "window/ui/root_widget.h"
#include "window/ui/window_installer.h"

namespace kadrello::test {

// A 1200 × 800 window on fresh settings in `settings`; null when it never came on screen.
inline std::unique_ptr<shell::TestBoxLayoutApp> openProgramWindow(const std::filesystem::path& settings,
                                                                  const std::filesystem::path& tmp)
{
    shell::deploy_default_settings(settings, resourceFolder());
    window::installWindow();
    auto app = std::make_unique<shell::TestBoxLayoutApp>(tmp, settings, resourceFolder(), 1200, 800);
    app->build();
    app->window()->show();
    if (!QTest::qWaitForWindowExposed(app->window()))
        return nullptr;
    return app;
}

inline window::RootWidget& rootOf(shell::TestBoxLayoutApp& app)
{
    return *static_cast<window::RootWidget*>(app.root.data());
}

// One folder dropped on the window, as the desktop delivers it.
inline void dropFolder(QWidget* window, const QString& folder)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder)});
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

// Lets the window run until `done` or `ms` milliseconds; whether `done` came.
inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// The dropped folder's first photograph has reached the preview and no popup is open.
inline bool previewLoaded(const window::RootWidget& root)
{
    return !root.current_dir.empty() && root.cutpage_is_init_finished && !root.LoadingPopup.has();
}

}  // namespace kadrello::test
