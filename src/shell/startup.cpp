#include "shell/startup.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QWidget>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/pyformat.h"
#include "core/resource_folder.h"
#include "shell/app_object.h"
#include "shell/application.h"
#include "shell/error_report.h"
#include "shell/exit_handler.h"
#include "shell/main_window.h"
#include "shell/platform/keep_awake.h"
#include "shell/program_values.h"
#include "shell/startup_rules.h"
#include "shell/translations.h"

namespace kadrello::shell {
namespace fs = std::filesystem;

ProgramValues& programValues()
{
    static ProgramValues values;
    return values;
}

namespace {

// Japanese locale, or C.UTF-8 where it has not been generated; returns the line for the log.
std::string setJapaneseLocale()
{
    if (std::setlocale(LC_ALL, "ja_JP.UTF-8"))
        return {};
    std::setlocale(LC_ALL, "C.UTF-8");
    return "locale ja_JP.UTF-8 is not installed; using C.UTF-8";
}

// A per-user folder under the temporary directory, readable by its owner only, so that nobody else
// can plant a link where the log is written.
fs::path privateTempFolder()
{
    std::error_code error;
    const fs::path systemTemp = fs::temp_directory_path(error);
    if (error || !systemTemp.is_absolute())
        return {};
    const fs::path folder = systemTemp / ("kadrello-" + std::to_string(::getuid()));
    ::mkdir(folder.c_str(), 0700);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return {};
    ::chmod(folder.c_str(), 0700);
    return folder;
}

fs::path resourceFolderBeside(const fs::path& executableFolder)
{
    for (const fs::path& candidate : {executableFolder / "resources", executableFolder / "../share/kadrello"}) {
        std::error_code ignored;
        if (fs::is_directory(candidate, ignored))
            return fs::weakly_canonical(candidate, ignored);
    }
    return executableFolder;
}

// Opens (and empties) log.txt; when the program was not started from a shell, standard output and
// standard error go into it. A log that cannot be opened leaves the output where it was.
void openLog(const ProgramValues& values)
{
    if (values.tmpPath.empty()) {
        std::fprintf(stderr, "no private temporary folder: running without log.txt\n");
        return;
    }
    const fs::path logFile = values.tmpPath / "log.txt";
    const int fd = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "cannot open %s: running without log\n", logFile.c_str());
        return;
    }
    if (!values.startedFromShell) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(fd, STDERR_FILENO);
        ::dup2(fd, STDOUT_FILENO);
    }
    ::close(fd);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

std::vector<ScreenArea> screenAreas()
{
    std::vector<ScreenArea> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        const QRect available = screen->availableGeometry();
        areas.push_back({area.x(), area.y(), area.width(), area.height(),
                         {available.x(), available.y(), available.width(), available.height()}});
    }
    return areas;
}

// Reads the saved window record, applies it when usable, and deletes it in every case, so that a
// damaged record cannot fail every later start.
void applySavedGeometry(ProgramValues& values)
{
    const fs::path file = values.settingPath / "window_size";
    std::error_code ignored;
    if (!fs::is_regular_file(file, ignored)) {
        return;
    }
    std::string problem;
    const auto geometry = readWindowGeometry(file, &problem);
    if (!geometry)
        std::printf("window_size ignored: %s\n", problem.c_str());
    const std::vector<ScreenArea> screens = screenAreas();
    const bool usable = geometry && geometryIsUsable(*geometry, screens);
    if (geometry && !usable && geometry->t >= 0 && geometry->l >= 0)
        std::printf("window_size ignored: no screen shows its position\n");
    if (usable) {
        const WindowGeometry fitted = fittedToScreen(*geometry, screens);
        if (fitted.w != geometry->w || fitted.h != geometry->h || fitted.t != geometry->t || fitted.l != geometry->l)
            std::printf("window_size fitted to the screen: %d x %d at (%g, %g) opens as %d x %d at (%g, %g)\n",
                        geometry->w, geometry->h, geometry->l, geometry->t, fitted.w, fitted.h, fitted.l, fitted.t);
        values.windowWidth = fitted.w;
        values.windowHeight = fitted.h;
        values.windowTop = static_cast<int>(fitted.t);
        values.windowLeft = static_cast<int>(fitted.l);
    }
    fs::remove(file, ignored);
}

// Without a display the short form still has to measure a screen: Qt's offscreen platform serves.
void chooseHeadlessPlatformIfNeeded(bool shortForm)
{
    if (!shortForm || std::getenv("QT_QPA_PLATFORM") || std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void measureScreen(ProgramValues& values)
{
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty())
        throw std::runtime_error("no monitor is listed");
    const QRect frame = screens.first()->geometry();
    values.screenWidth = frame.width();
    values.screenHeight = frame.height();
    const WindowSize size = windowSizeForScreen(values.screenWidth, values.screenHeight);
    values.windowWidth = size.width;
    values.windowHeight = size.height;
}

void printGuiConfiguration(const ProgramValues& values)
{
    auto orFalse = [](const std::optional<int>& v) -> py::PrintItem {
        return v ? py::PrintItem{std::int64_t{*v}} : py::PrintItem{false};
    };
    py::print({std::string("SET WINDOW SIZE IS "), std::int64_t{values.windowWidth},
               std::int64_t{values.windowHeight}, orFalse(values.windowLeft), orFalse(values.windowTop)});
}

// A termination request (logout, kill) ends the event loop normally, so the options get saved.
int terminationPipe[2] = {-1, -1};
void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(terminationPipe[1], &byte, 1);
}

void quitOnTerminationSignal(QCoreApplication& application)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, terminationPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [&application] { application.quit(); });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// Reports a failure that ended the start-up or the event loop, then lets the exit handler save.
int endWithFailure(std::exception_ptr failure)
{
    myexcepthook(failure);
    runExitHandler();
    return 1;
}

// A start that cannot use its settings folder ends; the operator, who may have started the program
// from the desktop and sees no terminal, is told which folder could not be used and why.
void deploySettingsOrExplain(const ProgramValues& values)
{
    try {
        deployDefaultSettings(values);
    } catch (const std::exception& e) {
        const std::string message =
            unusableSettingsMessage(values.settingPath, settingsFolderProblem(values.settingPath), e.what());
        std::fprintf(stderr, "%s\n", message.c_str());
        std::fflush(stderr);
        const QString platform = QGuiApplication::platformName();
        if (platform != "offscreen" && platform != "minimal")
            QMessageBox::critical(nullptr, QStringLiteral("カドレロ"), QString::fromStdString(message));
        throw;
    }
}

// Steps that run once the window may open: everything after the argument test. The window outlives
// the exit handler, which reads its geometry.
int runWindow(KadrelloApplication& application, ProgramValues& values)
{
    std::unique_ptr<TestBoxLayoutApp> app;
    // First: a logout while the settings are deployed and the window is built then ends the event loop
    // as soon as it runs, and the exit handler saves, instead of the default action killing the process.
    quitOnTerminationSignal(application);
    try {
        printGuiConfiguration(values);
        installJapaneseQtTranslations(application);
        QGuiApplication::setWindowIcon(QIcon(QString::fromStdString((values.resourcePath / "icon.ico").string())));
        deploySettingsOrExplain(values);
        if (!values.startedFromShell)
            std::filesystem::current_path(values.resourcePath);
        registerExitHandler(exit_handler);
        // Before the application object: a logout during its construction still ends the loop normally.
        quitOnTerminationSignal(application);
        std::optional<QPoint> position;
        if (values.windowTop && values.windowLeft)
            position = QPoint(*values.windowLeft, *values.windowTop);
        app = std::make_unique<TestBoxLayoutApp>(values.tmpPath, values.settingPath, values.resourcePath,
                                                 values.windowWidth, values.windowHeight, position);
        platform::KeepAwake keepAwake("カドレロ");
        app->run();
    } catch (...) {
        return endWithFailure(std::current_exception());
    }
    if (application.uncaughtFailure())
        return endAfterLoopFailure(application.uncaughtFailure());
    runExitHandler();
    return 0;
}

}  // namespace

int runProgram(int argc, char** argv)
{
    const bool shortForm = argc > 1;
    chooseHeadlessPlatformIfNeeded(shortForm);
    int qtArgc = 1;  // arguments are ours, not Qt's
    KadrelloApplication application(qtArgc, argv);

    ProgramValues& values = programValues();
    const std::string localeProblem = setJapaneseLocale();
    measureScreen(values);
    values.tmpPath = privateTempFolder();
    values.resourcePath = resourceFolderBeside(QCoreApplication::applicationDirPath().toStdString());
    setResourceFolder(values.resourcePath);
    values.startedFromShell = std::getenv("PWD") != nullptr;
    values.settingPath = settingsFolder(
        values.startedFromShell,
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString());
    openLog(values);
    py::print({std::string("MY VERSION:"), std::string(kVersion)});
    py::print({std::string("MONITOR SIZE:"), std::int64_t{values.screenWidth}, std::int64_t{values.screenHeight},
               false});
    if (!localeProblem.empty())
        std::printf("%s\n", localeProblem.c_str());
    applySavedGeometry(values);

    // From here on an uncaught failure is reported.
    std::set_terminate([] {
        myexcepthook(std::current_exception());
        std::_Exit(1);
    });
    if (shortForm)
        return 0;

    return runWindow(application, values);
}

}  // namespace kadrello::shell
