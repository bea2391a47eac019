/*
 * Runs a real window inside the test process, with recorders in place of its outside services. A
 * test makes the fixture, sets the answers it wants in the shared log, then calls start(), which
 * builds the widget through the application object's factory. The services write each call into
 * that log and answer from it, so a test acts on the widget and afterwards reads what was asked
 * for. The free functions fill the window's folder set directly, make up loaded photographs, and
 * send drag events without a desktop.
 */
#include "window/support/window_fixture.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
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
    // The factory is static and its lambda holds this fixture's address, so it must be emptied
    // before the fixture goes.
    shell::TestBoxLayoutApp::setRootFactory({});
}

window::RootServices WindowFixture::fakeServices()
{
    window::RootServices services;
    // Each lambda keeps its own share of the log, so a load still running on a worker has
    // somewhere to write even after the fixture is gone.
    std::shared_ptr<ServiceLog> log = log_;
    services.openFolder = [log](const std::filesystem::path& folder) {
        log->openedFolders.push_back(folder);
        return log->fileManager;
    };
    services.sendErrorReport = [log](const std::string& message, bool del) { log->reports.emplace_back(message, del); };
    services.chooseFolder = [log](const QString& title, const QString&) {
        log->chooserTitles.push_back(title);
        return log->chooserAnswer;
    };
    services.clearFaceCaches = [log] { ++log->cacheClears; };
    services.showError = [log](const QString& title, const QString& message) {
        log->errorBoxes.emplace_back(title, message);
    };
    services.loadPreviewPhoto = [log](const face::LoaderOptions& options) {
        {
            // Loads come in on a worker thread. The lock covers only the list, so a slow loader
            // does not hold up a test that reads it.
            std::lock_guard lock(log->loadsMutex);
            log->loads.push_back(options);
        }
        return log->loader ? log->loader(options) : fakeLoad(options, face::LoadOutcome::Loaded);
    };
    return services;
}

void loadFolder(window::RootWidget& root, const std::string& label, std::vector<std::string> files)
{
    root.dir_info[label] = {"/photos/" + label, files, files, std::nullopt};
    root.noface_files[label];
    root.cut_item[label];
    if (root.current_dir.empty())
        root.current_dir = label;
}

face::LoadedPhoto fakeLoad(const face::LoaderOptions& options, face::LoadOutcome outcome)
{
    face::LoadedPhoto photo;
    photo.generation = options.generation;
    photo.outcome = outcome;
    photo.preview = true;
    photo.folderLabel = options.currentDir;
    // Both at() calls throw when the label is unknown or the file number is out of range; a
    // negative number becomes a huge index and throws too.
    const face::FolderEntry& folder = options.folders->at(options.currentDir);
    photo.fileName = folder.files.at(static_cast<std::size_t>(folder.showFileNo));
    photo.kaonashi = outcome == face::LoadOutcome::NoFace ? 1 : 0;
    return photo;
}

void loadRenderablePhotos(WindowFixture& fixture)
{
    fixture.services().loader = [](const face::LoaderOptions& options) {
        face::LoadedPhoto photo = fakeLoad(options, face::LoadOutcome::Loaded);
        // Rows come before columns: 800 high, 600 wide. The 300 and 400 below are half the width
        // and half the height.
        photo.resizedImg = cv::Mat(800, 600, CV_8UC3, cv::Scalar(90, 120, 150));
        photo.originalImg = photo.resizedImg;
        photo.cuttingInfo = CuttingInfo{300, 400, 0, 1};
        return photo;
    };
}

window::RootWidget& WindowFixture::start()
{
    app_ = std::make_unique<shell::TestBoxLayoutApp>(folder_.path() / "tmp", settings(), resourceFolder(), width_,
                                                     height_);
    shell::TestBoxLayoutApp::setRootFactory([this](shell::TestBoxLayoutApp& app) -> std::unique_ptr<QWidget> {
        // real_ is read when the factory runs, so useRealServices() has no effect after start().
        return std::make_unique<window::RootWidget>(app, real_ ? window::defaultRootServices() : fakeServices());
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

namespace {

QList<QUrl> urlsOf(const std::vector<std::filesystem::path>& items)
{
    QList<QUrl> urls;
    for (const std::filesystem::path& item : items)
        urls.append(QUrl::fromLocalFile(QString::fromStdString(item.string())));
    return urls;
}

}  // namespace

bool hoverAccepted(QWidget* window, const std::vector<std::filesystem::path>& items)
{
    QMimeData data;
    data.setUrls(urlsOf(items));
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    return enter.isAccepted();
}

bool dropOn(QWidget* window, const std::vector<std::filesystem::path>& items)
{
    QMimeData data;
    data.setUrls(urlsOf(items));
    // The enter's answer is not looked at: the drop is sent even when the enter was refused, and
    // only the drop's own acceptance is returned.
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

}  // namespace kadrello::test
