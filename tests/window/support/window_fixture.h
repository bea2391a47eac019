#pragma once
// A real application object and RootWidget on a temporary settings folder holding the shipped default
// size sets, with the outside services replaced by recorders. The window is shown (offscreen), so that
// popups paint and the clock runs.
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "window/ui/root_widget.h"

namespace kadrello::shell {
class TestBoxLayoutApp;
}

namespace kadrello::test {

struct ServiceLog {
    std::vector<std::filesystem::path> openedFolders;  // every folder the window asked to show
    bool fileManager = true;                           // whether the desktop can show them
    std::vector<std::pair<QString, QString>> errorBoxes;  // title and message of each error box
    std::vector<std::pair<std::string, bool>> reports;
    std::vector<QString> chooserTitles;
    QString chooserAnswer;  // what the fake folder chooser returns
    int cacheClears = 0;
    std::vector<face::LoaderOptions> loads;  // what each preview load was given (copied on the worker)
    std::mutex loadsMutex;
    // The fake loader's answer; by default a loaded photograph.
    std::function<face::LoadedPhoto(const face::LoaderOptions&)> loader;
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
    // The real services instead of the recorders (real face finding on the shipped models).
    void useRealServices() { real_ = true; }
    ServiceLog& services() { return *log_; }
    window::RootServices fakeServices();

private:
    TempDir folder_;
    int width_, height_;
    std::unique_ptr<shell::TestBoxLayoutApp> app_;
    std::shared_ptr<ServiceLog> log_ = std::make_shared<ServiceLog>();
    window::RootWidget* root_ = nullptr;
    bool real_ = false;
};

// Puts a folder into the window's set the way a drop leaves it (not rebuilt); the first one is shown.
void loadFolder(window::RootWidget& root, const std::string& label, std::vector<std::string> files);

// Whether the window would take a drop of these items: what a drag hovering over it is told.
bool hoverAccepted(QWidget* window, const std::vector<std::filesystem::path>& items);

// One drop of several items on the window, as the desktop delivers it; whether the window accepted it.
bool dropOn(QWidget* window, const std::vector<std::filesystem::path>& items);

// A loaded photograph (or one without a face) for the shown file of `options`.
face::LoadedPhoto fakeLoad(const face::LoaderOptions& options, face::LoadOutcome outcome);
// Makes every preview load of `fixture` give a photograph that renders: a flat 600 × 800 picture
// placed one to one.
void loadRenderablePhotos(WindowFixture& fixture);

}  // namespace kadrello::test
