#include "window/ui/window_installer.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#include <mutex>

#include "batch/run_branches.h"
#include "core/pyformat.h"
#include "face/face_finder.h"
#include "preview/sheet_page.h"
#include "shell/app_object.h"
#include "shell/error_report.h"
#include "shell/platform/open_location.h"
#include "shell/saved_adjustments.h"
#include "window/cut_param_json.h"
#include "window/ui/error_box.h"
#include "window/ui/root_widget.h"

namespace kadrello::window {
namespace {

// Every box's message goes into the log as well, whole: the log is what a studio sends along with a fault.
void showLoggedErrorBox(const QString& title, const QString& message)
{
    py::print({"error box " + title.toStdString() + ": " + message.toStdString()});
    showErrorBox(QApplication::activeWindow(), title, message);
}

}  // namespace

RootServices defaultRootServices()
{
    RootServices services;
    services.openFolder = shell::platform::openInFileManager;
    services.sendErrorReport = [](const std::string& message, bool deleteSetting) {
        shell::send_e_mess(message, deleteSetting);
    };
    // With no output folder chosen yet the chooser starts in the home folder: the working directory is
    // the program's resource folder, which is no place for an operator's output.
    services.chooseFolder = [](const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(nullptr, title, start.isEmpty() ? QDir::homePath() : start);
    };
    // One face finder for the window's life: its models load on first use, its caches are shared by the
    // loaders and emptied at each drop.
    static std::shared_ptr<face::FaceFinder> finder;
    static std::once_flag made;
    std::call_once(made, [] {
        finder = std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());
    });
    services.loadPreviewPhoto = [f = finder](const face::LoaderOptions& options) {
        return face::loadTrimingOrgImg(*f, options);
    };
    services.loadSheetPage = [f = finder](const preview::SheetPageRequest& request) {
        return preview::composeSheetPage(*f, request);
    };
    services.clearFaceCaches = [f = finder] { f->clearCaches(); };
    services.runServices = [f = finder](const face::LoaderOptions& options) {
        return batch::programRunServices(f, options);
    };
    services.showError = showLoggedErrorBox;
    return services;
}

namespace {

// What the exit handler saves: this window's live values. A window stopped at the size tables has none,
// and nothing is saved then.
shell::LiveOptions liveOptionsOf(const RootWidget& root)
{
    shell::LiveOptions live;
    const PhotoParams* defaults = root.default_val ? &*root.default_val : nullptr;
    live.cut_param = root.cut_param
                         ? cutParamToJson(*root.cut_param, shell::adjustmentsToSave(root.cut_param->param, defaults).table)
                         : shell::OrderedJson::object();
    live.speedval = root.speedval.value_or(2500);
    live.sharpval = root.sharpval.value_or(0.1);
    if (defaults)
        live.default_val = sizeAdjustmentsToJson(*defaults);
    return live;
}

}  // namespace

void installWindow()
{
    // A failure that ends the event loop is shown over the window before the program ends with it.
    // Without a screen (the offscreen platform) nobody could press its OK: the log and the report remain.
    shell::setLoopFailureBox([](const std::string& message) {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
            py::print({"error box エラー発生: " + message});
        else
            showLoggedErrorBox(QStringLiteral("エラー発生"), QString::fromStdString(message));
    });
    shell::TestBoxLayoutApp::setRootFactory([](shell::TestBoxLayoutApp& app) -> std::unique_ptr<QWidget> {
        auto root = std::make_unique<RootWidget>(app);
        root->tryModelsAhead();
        if (root->mode() == 2) {
            QPointer<RootWidget> live = root.get();
            app.setLiveOptionsSource([live] {
                if (!live)
                    throw std::runtime_error("the window is gone");
                return liveOptionsOf(*live);
            });
        }
        return root;
    });
}

}  // namespace kadrello::window
