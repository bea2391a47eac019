#pragma once
// A real application object and RootWidget on a temporary settings folder holding the shipped default
// size sets, with the outside services replaced by recorders. The window is shown (offscreen), so that
// popups paint and the clock runs.
#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "window/ui/root_widget.h"

namespace kadrello::shell {
class TestBoxLayoutApp;
}

namespace kadrello::test {

struct ServiceLog {
    std::vector<std::filesystem::path> openedFolders;
    std::vector<std::pair<std::string, bool>> reports;
    std::vector<QString> chooserTitles;
    QString chooserAnswer;  // what the fake folder chooser returns
};

class WindowFixture {
public:
    // Deploys the default size sets into a fresh settings folder.
    WindowFixture(int width = 1200, int height = 800);
    ~WindowFixture();

    std::filesystem::path settings() const { return folder_.path() / "settings"; }
    shell::TestBoxLayoutApp& app() { return *app_; }
    // Builds the RootWidget through the application object and shows the window; returns the widget.
    window::RootWidget& start();
    window::RootWidget& root() { return *root_; }
    // Lets the clock and the event loop run for `ms` milliseconds.
    static void settle(int ms = 50);
    ServiceLog& services() { return *log_; }
    window::RootServices fakeServices();

private:
    TempDir folder_;
    int width_, height_;
    std::unique_ptr<shell::TestBoxLayoutApp> app_;
    std::shared_ptr<ServiceLog> log_ = std::make_shared<ServiceLog>();
    window::RootWidget* root_ = nullptr;
};

}  // namespace kadrello::test
