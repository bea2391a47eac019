#include "window/support/window_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include "core/resource_folder.h"
#include "shell/app_object.h"
#include "shell/settings_deployment.h"

namespace kadrello::test {

WindowFixture::WindowFixture(int width, int height) : width_(width), height_(height)
{
    std::filesystem::create_directories(settings());
    shell::deploy_default_settings(settings(), resourceFolder());
}

WindowFixture::~WindowFixture()
{
    shell::TestBoxLayoutApp::setRootFactory({});
}

window::RootServices WindowFixture::fakeServices()
{
    window::RootServices services;
    std::shared_ptr<ServiceLog> log = log_;
    services.openFolder = [log](const std::filesystem::path& folder) { log->openedFolders.push_back(folder); };
    services.sendErrorReport = [log](const std::string& message, bool del) { log->reports.emplace_back(message, del); };
    services.chooseFolder = [log](const QString& title, const QString&) {
        log->chooserTitles.push_back(title);
        return log->chooserAnswer;
    };
    return services;
}

window::RootWidget& WindowFixture::start()
{
    app_ = std::make_unique<shell::TestBoxLayoutApp>(folder_.path() / "tmp", settings(), resourceFolder(), width_,
                                                     height_);
    shell::TestBoxLayoutApp::setRootFactory([this](shell::TestBoxLayoutApp& app) -> std::unique_ptr<QWidget> {
        return std::make_unique<window::RootWidget>(app, fakeServices());
    });
    root_ = static_cast<window::RootWidget*>(app_->build());
    app_->window()->show();
    settle();
    return *root_;
}

void WindowFixture::settle(int ms)
{
    QTest::qWait(ms);
}

}  // namespace kadrello::test
