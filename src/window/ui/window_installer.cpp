#include "window/ui/window_installer.h"

#include <QFileDialog>

#include "shell/app_object.h"
#include "shell/error_report.h"
#include "shell/platform/open_location.h"
#include "window/cut_param_json.h"
#include "window/ui/root_widget.h"

namespace kadrello::window {

RootServices defaultRootServices()
{
    RootServices services;
    services.openFolder = shell::platform::openInFileManager;
    services.sendErrorReport = [](const std::string& message, bool deleteSetting) {
        shell::send_e_mess(message, deleteSetting);
    };
    services.chooseFolder = [](const QString& title, const QString& start) {
        return QFileDialog::getExistingDirectory(nullptr, title, start);
    };
    return services;
}

namespace {

// What the exit handler saves: this window's live values. A window stopped at the size tables has none,
// and nothing is saved then.
shell::LiveOptions liveOptionsOf(const RootWidget& root)
{
    shell::LiveOptions live;
    live.cut_param = root.cut_param ? cutParamToJson(*root.cut_param) : shell::OrderedJson::object();
    live.speedval = root.speedval.value_or(2500);
    live.sharpval = root.sharpval.value_or(0.1);
    if (root.default_val)
        live.default_val = sizeAdjustmentsToJson(*root.default_val);
    return live;
}

}  // namespace

void installWindow()
{
    shell::TestBoxLayoutApp::setRootFactory([](shell::TestBoxLayoutApp& app) -> std::unique_ptr<QWidget> {
        auto root = std::make_unique<RootWidget>(app);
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
