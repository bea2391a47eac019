// The whole window on the display it is given: application object, real widgets and the shipped models.
// Drops one folder on the window and waits until the preview has loaded the first photograph.
// portrait_drop <folder> <settings folder> <temporary folder> <screenshot.png>
// Prints the outcome; exit code 0 when the load reached the screen without an error.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <cstdio>

#include "core/resource_folder.h"
#include "shell/app_object.h"
#include "shell/settings_deployment.h"
#include "window/ui/root_widget.h"
#include "window/ui/window_installer.h"

using namespace kadrello;

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    QApplication application(argc, argv);
    const std::filesystem::path settings = argv[2];
    shell::deploy_default_settings(settings, resourceFolder());
    window::installWindow();
    shell::TestBoxLayoutApp app(argv[3], settings, resourceFolder(), 1200, 800);
    auto* root = static_cast<window::RootWidget*>(app.build());
    app.window()->show();
    if (!QTest::qWaitForWindowExposed(app.window()))
        return 3;

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]))});
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app.window(), &enter);
    QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app.window(), &drop);

    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 180000 &&
           (root->current_dir.empty() || !root->cutpage_is_init_finished || root->LoadingPopup.has()))
        QTest::qWait(100);
    app.window()->grab().save(QString::fromLocal8Bit(argv[4]));
    if (!root->loadedPhoto) {
        std::printf("no photograph reached the screen\n");
        return 1;
    }
    std::printf("loaded %s outcome %d kaonashi %d after %lld ms\n", root->loadedPhoto->fileName.c_str(),
                static_cast<int>(root->loadedPhoto->outcome), root->kaonashi, static_cast<long long>(waited.elapsed()));
    return root->loadedPhoto->outcome == face::LoadOutcome::NoOptions ? 1 : 0;
}
