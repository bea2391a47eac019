// A batch run driven from the window: the two cut buttons, the progress popup and its texts, cancel,
// the end box with the copies of the photographs without a face, the two end buttons, and failures that
// leave the window usable. The run's photograph loader is a stand-in (its photographs have a centred
// placement; names holding "noface" have no face) that the test can hold at one photograph.
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include "batch/folder_run.h"
#include "batch/noface_copies.h"
#include "batch/support/stand_in_loader.h"
#include "core/stop_check.h"
#include "face/dlib_models.h"
#include "plates/plate_finder.h"
#include "window/batch/cutting_popup.h"
#include "window/preview/kaonashi_pop.h"
#include "shell/app_object.h"
#include "support/test_support.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/widgets.h"

namespace fs = std::filesystem;
using namespace kadrello;
using namespace kadrello::window;

namespace {

// Holds the loader at one photograph until the test lets it go (or for 10 s at most, so that a window
// that waits for the loader on its own thread fails the test instead of hanging it).
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::string heldFile;  // "" holds nothing
    bool reached = false;
    bool released = false;
    bool holding = false;             // a load is held right now
    std::vector<std::string> loaded;  // every photograph the run asked for, in order

    void pass(const std::string& file)
    {
        std::unique_lock lock(mutex);
        loaded.push_back(file);
        if (file != heldFile)
            return;
        reached = true;
        holding = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
        holding = false;
    }
    bool isHolding()
    {
        std::lock_guard lock(mutex);
        return holding;
    }
    bool hasReached()
    {
        std::lock_guard lock(mutex);
        return reached;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

face::LoadedPhoto standInLoad(const batch::FolderJob& folder, const std::string& file)
{
    if (file.find("broken") != std::string::npos)
        throw std::runtime_error("the photograph cannot be read");
    return test::standInLoad(folder, file);
}

struct Errors {
    std::vector<std::pair<QString, QString>> shown;  // title, message
};

// The window with a stand-in run and a recording error box.
struct RunWindow {
    test::WindowFixture fixture;
    test::TempDir photos;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<Errors> errors = std::make_shared<Errors>();
    fs::path models = photos / "models";  // empty: no selection model is there
    int rebuilds = 0;

    RootWidget& root() { return fixture.root(); }

    using Folders = std::vector<std::pair<std::string, std::vector<std::string>>>;
    explicit RunWindow(const Folders& folders)
    {
        RootWidget& r = fixture.start();
        QObject::connect(&r, &RootWidget::rebuilt, [this] { ++rebuilds; });
        r.services().runServices = [gate = gate, models = models](const face::LoaderOptions&) {
            batch::RunServices services;
            services.loadPhoto = [gate](const batch::FolderJob& folder, const std::string& file) {
                gate->pass(file);
                // Past the gate the stand-in load runs to its end, as a load whose decode and search
                // were done when the cancel came: these cases watch the run's own stop points.
                const StopCheckScope noStopInside({});
                return standInLoad(folder, file);
            };
            services.modelsFolder = models;
            return services;
        };
        r.services().showError = [errors = errors](const QString& title, const QString& message) {
            errors->shown.emplace_back(title, message);
        };
        fs::create_directories(models);
        for (const auto& [label, files] : folders) {
            for (const std::string& file : files) {
                fs::create_directories(photos / label);
                cv::Mat image(160, 120, CV_8UC3, cv::Scalar(40, 120, 200));
                cv::circle(image, {60, 70}, 30, cv::Scalar(230, 230, 230), -1);
                cv::imwrite((photos / label / file).string(), image);
            }
            r.dir_info[label] = {(photos / label).string(), files, files, std::nullopt};
            r.noface_files[label];
            r.cut_item[label];
            if (r.current_dir.empty())
                r.current_dir = label;
        }
        r.on_mode();
        test::WindowFixture::settle(100);
        rebuilds = 0;
    }
    ~RunWindow() { gate->release(); }

    CuttingPopup* popup() { return qobject_cast<CuttingPopup*>(root().LoadingPopup.get()); }
    QString title() { return popup() && popup()->messLabel() ? popup()->messLabel()->text() : QString(); }
    CutEndMessBox* endBox() { return popup() ? popup()->findChild<CutEndMessBox*>() : nullptr; }
    bool waitForEndBox() { return QTest::qWaitFor([this] { return endBox() != nullptr; }, 60000); }
    void pressAll() { emit root().leftPanel()->saveBtn->pressed(); }
    // The run's output folder of a source folder (one per folder and run).
    fs::path outputOf(const std::string& label)
    {
        const auto& saved = root().dir_info[label].saved_dir;
        return saved ? photos / label / *saved : fs::path();
    }
};

// The preview's loads: photographs whose names hold "noface" have no face; `gate` can hold one.
void gatePreviewLoads(RunWindow& window, std::shared_ptr<Gate> gate)
{
    window.fixture.services().loader = [gate](const face::LoaderOptions& options) {
        const face::FolderEntry& folder = options.folders->at(options.currentDir);
        const std::string& file = folder.files.at(static_cast<std::size_t>(folder.showFileNo));
        gate->pass(file);
        const bool faceless = file.find("noface") != std::string::npos;
        return test::fakeLoad(options, faceless ? face::LoadOutcome::NoFace : face::LoadOutcome::Loaded);
    };
}

// The no-face notices open over the window.
std::vector<Kaonashi_pop*> openNotices(RootWidget& root)
{
    std::vector<Kaonashi_pop*> open;
    for (Kaonashi_pop* notice : root.window()->findChildren<Kaonashi_pop*>())
        if (notice->isOpen())
            open.push_back(notice);
    return open;
}

// The window as it is on screen, into the build folder's screenshots, to be looked at.
void saveScreenshot(RootWidget& root, const char* name)
{
    QDir().mkpath(SCREENSHOT_DIR);
    QVERIFY(root.window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/") + QLatin1String(name)));
}

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

class BatchRunTest : public QObject {
    Q_OBJECT

private slots:
    void aFinishedRunCopiesTheFacelessPhotosAndEndsInTheEndBox()
    {
        RunWindow window({{"A", {"a1.jpg", "noface1.jpg", "noface2.jpg"}}, {"B", {"b1.jpg", "noface3.jpg"}}});
        window.pressAll();
        QVERIFY(window.popup());
        QCOMPARE(window.title(), QStringLiteral("保存処理中です。お待ちください"));
        QVERIFY(window.popup()->cancelButton());
        QVERIFY(window.waitForEndBox());

        QCOMPARE(window.title(), QStringLiteral("出力フォルダを確認してください"));
        QCOMPARE(window.endBox()->endmess->text(),
                 QStringLiteral("全てのトリミングを終了しました\n\n3枚の写真は顔認識ができませんでした\n"
                                "【顔を認識できなかった画像】フォルダをご確認ください。"));
        QVERIFY(!window.popup()->cancelButton());
        QVERIFY(!window.popup()->findChild<QWidget*>(QStringLiteral("messbox")));
        const fs::path outA = window.outputOf("A"), outB = window.outputOf("B");
        QVERIFY(!outA.empty() && !outB.empty());
        QCOMPARE(namesIn(outA / batch::kNoFaceFolderName), (std::set<std::string>{"noface1.jpg", "noface2.jpg"}));
        QCOMPARE(namesIn(outB / batch::kNoFaceFolderName), (std::set<std::string>{"noface3.jpg"}));
        QCOMPARE(test::readFile(outA / batch::kNoFaceFolderName / "noface2.jpg"),
                 test::readFile(window.photos / "A" / "noface2.jpg"));
        QVERIFY(fs::exists(window.photos / "A" / "noface2.jpg"));  // copied, not moved
        QVERIFY(namesIn(outA).count("a1.jpg"));
        QVERIFY(namesIn(outB).count("b1.jpg"));
        QCOMPARE(window.rebuilds, 0);
    }

    // A photograph that has gone by the time of the copies: the others are still copied, and the end
    // box says how many could not be copied and into which folder; the report names the photograph.
    void copiesThatFailAreCountedInTheEndBoxAndReported()
    {
        RunWindow window({{"A", {"a1.jpg", "noface1.jpg", "noface2.jpg"}}, {"B", {"b1.jpg", "noface3.jpg"}}});
        window.gate->heldFile = "b1.jpg";  // folder A is done: its photograph can go
        window.pressAll();
        QVERIFY(QTest::qWaitFor([&] { std::lock_guard lock(window.gate->mutex); return window.gate->reached; }, 20000));
        fs::remove(window.photos / "A" / "noface1.jpg");
        window.gate->release();
        QVERIFY(window.waitForEndBox());

        const fs::path outA = window.outputOf("A"), outB = window.outputOf("B");
        test::WindowFixture::settle(200);  // laid out: the folder is fitted to the box's width
        const QString said = QStringLiteral("全てのトリミングを終了しました\n\n3枚の写真は顔認識ができませんでした\n"
                                            "【顔を認識できなかった画像】フォルダをご確認ください。\n\n"
                                            "そのうち1枚はコピーできませんでした（空き容量などご確認ください）。コピー先：\n");
        // The folder on one line: its start, and its end whole (the run's folder and the one inside it).
        const QString shown = window.endBox()->endmess->text();
        QVERIFY2(shown.startsWith(said + QString::fromStdString(outA.string()).left(12)), qPrintable(shown));
        QVERIFY2(shown.endsWith(QString::fromStdString((outA.filename() / batch::kNoFaceFolderName).string())),
                 qPrintable(shown));
        QVERIFY(!shown.mid(said.size()).contains(QLatin1Char('\n')));
        QCOMPARE(namesIn(outA / batch::kNoFaceFolderName), (std::set<std::string>{"noface2.jpg"}));
        QCOMPARE(namesIn(outB / batch::kNoFaceFolderName), (std::set<std::string>{"noface3.jpg"}));
        const auto& reports = window.fixture.services().reports;
        QCOMPARE(reports.size(), std::size_t{1});
        QVERIFY(reports[0].first.find("no-face copies failed: 1 of 3") != std::string::npos);
        QVERIFY(reports[0].first.find("noface1.jpg") != std::string::npos);
        QVERIFY(reports[0].first.find((outA / batch::kNoFaceFolderName).string()) != std::string::npos);
    }

    // Both end buttons close the popup and rebuild the screen once; the first opens every output folder
    // of the run first, in the run's order. Where the desktop has no file manager, a message then names
    // the folders it could not show.
    void theEndButtonsCloseThePopupAndRebuildTheScreen()
    {
        struct Case {
            bool open, fileManager;
        };
        for (const auto [open, fileManager] : {Case{false, true}, Case{true, true}, Case{true, false}}) {
            RunWindow window({{"A", {"a1.jpg"}}, {"B", {"b1.jpg"}}});
            window.fixture.services().fileManager = fileManager;
            window.pressAll();
            QVERIFY(window.waitForEndBox());
            QCOMPARE(window.endBox()->endmess->text(), QStringLiteral("全てのトリミングを終了しました"));
            emit(open ? window.endBox()->openButton : window.endBox()->closeButton)->pressed();
            QTest::qWait(50);
            QVERIFY(!window.root().LoadingPopup.has());
            QVERIFY(!window.root().cutRun);
            QCOMPARE(window.rebuilds, 1);
            QVERIFY(!window.root().cutting_now);
            const std::vector<fs::path> expected =
                open ? std::vector<fs::path>{window.outputOf("A"), window.outputOf("B")} : std::vector<fs::path>{};
            QCOMPARE(window.fixture.services().openedFolders, expected);
            if (fileManager) {
                QVERIFY(window.errors->shown.empty());
            } else {
                QCOMPARE(window.errors->shown.size(), std::size_t{1});
                const auto& [title, message] = window.errors->shown.front();
                QCOMPARE(title, QStringLiteral("フォルダを開けません"));
                for (const fs::path& folder : expected)
                    QVERIFY2(message.contains(QString::fromStdString(folder.string())), qPrintable(message));
            }
            // Nothing open any more: a second close only says so.
            window.root().closeCutModle();
            QCOMPARE(window.rebuilds, 1);
        }
    }

    void aRunOfThePhotographOnScreenCopiesNothing()
    {
        RunWindow window({{"A", {"a1.jpg", "noface1.jpg"}}, {"B", {"b1.jpg"}}});
        window.root().noface_files["A"] = {"noface1.jpg"};  // the preview found no face in it
        emit window.root().leftPanel()->saveBtn_one->pressed();
        QVERIFY(window.waitForEndBox());
        QCOMPARE(window.endBox()->endmess->text(), QStringLiteral("全てのトリミングを終了しました"));
        QVERIFY(fs::is_directory(window.outputOf("A")));
        QVERIFY(!window.root().dir_info["B"].saved_dir);  // only the folder on screen was run
        QVERIFY(!fs::exists(window.outputOf("A") / batch::kNoFaceFolderName));
    }

    // On an unreadable photograph the button that runs the photograph on screen is off: a click on it
    // starts nothing and makes no folder. On the next photograph, which can be read, it is on again.
    void theOnePhotographRunIsOffOnAnUnreadablePhotograph()
    {
        RunWindow window({{"A", {"broken.jpg", "a1.jpg"}}});
        RootWidget& root = window.root();
        window.fixture.services().loader = [](const face::LoaderOptions& options) {
            face::LoadedPhoto photo = test::fakeLoad(options, face::LoadOutcome::Loaded);
            if (photo.fileName.starts_with("broken"))
                throw std::runtime_error("Premature end of JPEG file");
            return photo;
        };
        root.on_mode();
        QTRY_VERIFY(root.cutpage_is_init_finished && root.shownPhotoUnreadable);
        QPushButton* one = root.leftPanel()->saveBtn_one;
        QVERIFY(!one->isEnabled());
        QTest::mouseClick(one, Qt::LeftButton);
        test::WindowFixture::settle(100);
        QVERIFY(!root.cutRun && !root.LoadingPopup.has());
        QVERIFY(window.errors->shown.empty());
        QCOMPARE(namesIn(window.photos / "A"), (std::set<std::string>{"broken.jpg", "a1.jpg"}));
        QVERIFY(root.leftPanel()->saveBtn->isEnabled());  // a run of every photograph says which one fails

        root.next_release();
        QTRY_VERIFY(root.cutpage_is_init_finished && !root.shownPhotoUnreadable && root.leftPanel()->saveBtn_one);
        one = root.leftPanel()->saveBtn_one;
        QVERIFY(one->isEnabled());
        QTest::mouseClick(one, Qt::LeftButton);
        QVERIFY(window.waitForEndBox());
        QCOMPARE(window.gate->loaded, std::vector<std::string>{"a1.jpg"});
    }

    // On a sheet the same button runs the page on screen: the persons of that page alone (the second
    // page of a folder one person longer than a sheet holds), one sheet, nothing of the first page.
    void aRunOfTheSheetPageOnScreenWritesThatPageAlone()
    {
        test::WindowFixture probe;
        const auto& list = probe.start().trimingList();
        const auto sheet = std::find_if(list.begin(), list.end(), [](const auto& e) { return e->is_kihon != 1; });
        QVERIFY(sheet != list.end());
        const std::size_t perSheet = (*sheet)->plist.size();
        std::vector<std::string> files;
        for (std::size_t i = 1; i <= perSheet + 1; ++i)
            files.push_back("a" + std::to_string(i) + ".jpg");

        RunWindow window({{"A", files}});
        RootWidget& root = window.root();
        root.services().loadSheetPage = [](const preview::SheetPageRequest& request) {
            preview::SheetPageResult page;
            page.generation = request.generation;
            page.page = cv::Mat(800, 561, CV_8UC3, cv::Scalar::all(255));
            return page;
        };
        root.leftPanel()->outputsize->setText(QString::fromStdString((*sheet)->name));
        test::WindowFixture::settle();
        root.leftPanel()->photo_num->setText("1枚/人");
        test::WindowFixture::settle();
        root.cut_item["A"].show_page_no = 1;
        root.on_mode();
        test::WindowFixture::settle();
        QVERIFY(!root.kihon);
        QCOMPARE(root.cut_item["A"].all_page_cnt, 2);

        emit root.leftPanel()->saveBtn_one->pressed();
        QVERIFY(window.waitForEndBox());
        QCOMPARE(window.endBox()->endmess->text(), QStringLiteral("全てのトリミングを終了しました"));
        QCOMPARE(window.gate->loaded, std::vector<std::string>{files.back()});
        const std::set<std::string> written = namesIn(window.outputOf("A"));
        QCOMPARE(written.size(), std::size_t{1});
        const cv::Mat page = cv::imread((window.outputOf("A") / *written.begin()).string());
        QVERIFY(!page.empty());
        QVERIFY(fs::exists(window.photos / "A" / files.front()));  // the sources stay as they were
    }

    // The popup follows the worker's texts with the count done of the total; a cancel is seen at the
    // next photograph, keeps what was written, and the end box says so. Cancelled before the first
    // photograph is done and while the second is under way.
    void cancelEndsTheRunAtItsNextPhotograph()
    {
        struct Case {
            const char* held;
            QString progress;   // shown while the photograph is held
            std::size_t sheets; // sheets written before the run stopped
        };
        for (const Case& c : {Case{"a1.jpg", "[ﾌｫﾙﾀﾞ1/2] 切り取り処理中 1人目/3人", 1},
                              Case{"a2.jpg", "[ﾌｫﾙﾀﾞ1/2] 切り取り処理中 2人目/3人", 2}}) {
            RunWindow window({{"A", {"a1.jpg", "a2.jpg", "noface1.jpg"}}, {"B", {"b1.jpg"}}});
            window.gate->heldFile = c.held;
            window.pressAll();
            QVERIFY(QTest::qWaitFor([&] { return window.title() == c.progress; }, 20000));
            emit window.popup()->cancelButton()->pressed();
            QTest::qWait(120);
            QCOMPARE(window.title(), c.progress);  // the worker is still at its photograph
            QVERIFY(!window.endBox());
            window.gate->release();
            QVERIFY(window.waitForEndBox());
            QCOMPARE(window.title(), QStringLiteral("処理をキャンセルし途中終了しました。"));
            QCOMPARE(window.endBox()->endmess->text(),
                     QStringLiteral("処理中の出力ファイルは消去していませんので、ご確認の上手動で削除してください。"));
            const fs::path outA = window.outputOf("A");
            QCOMPARE(namesIn(outA).size(), c.sheets);
            QVERIFY(!fs::exists(outA / batch::kNoFaceFolderName));
            QVERIFY(!window.root().dir_info["B"].saved_dir);  // never reached
            emit window.endBox()->closeButton->pressed();
            QVERIFY(QTest::qWaitFor([&] { return window.rebuilds == 1; }, 1000));
        }
    }

    // Both kinds of failure show their message in the error box, are reported, close the popup and
    // rebuild the screen; a run started afterwards goes through.
    void aFailedRunIsShownReportedAndLeavesTheWindowUsable()
    {
        struct Case {
            std::vector<std::string> files;
            bool blockedRoot;  // the chosen output root lies below a file
            QString message;
        };
        for (const Case& c :
             {Case{{"a1.jpg"}, true, "出力先にフォルダを作成できませんでした。出力先の指定を確認してください"},
              Case{{"a1.jpg", "broken.jpg"}, false, "切り取り中に予期しないエラーが発生しました。the photograph cannot be read"}}) {
            RunWindow window(RunWindow::Folders{{"A", c.files}});
            shell::TestBoxLayoutApp& app = window.fixture.app();
            if (c.blockedRoot) {
                test::writeFile(window.photos / "plain-file", "not a folder");
                app.output_dir = QString::fromStdString((window.photos / "plain-file" / "out").string());
                window.fixture.services().chooserAnswer = app.output_dir;
                app.set_output_dir_state(QStringLiteral("down"));
            }
            window.pressAll();
            QVERIFY(QTest::qWaitFor([&] { return !window.errors->shown.empty(); }, 20000));
            QTest::qWait(100);
            QCOMPARE(window.errors->shown.size(), std::size_t{1});
            QCOMPARE(window.errors->shown[0].first, QStringLiteral("エラー発生"));
            QCOMPARE(window.errors->shown[0].second, c.message);
            QCOMPARE(window.fixture.services().reports.size(), std::size_t{1});
            QVERIFY(!window.fixture.services().reports[0].first.empty());
            QVERIFY(!window.fixture.services().reports[0].second);  // the options file stays
            QVERIFY(!window.root().LoadingPopup.has());
            QCOMPARE(window.rebuilds, 1);

            // The operator mends the cause and runs again.
            app.set_output_dir_state(QStringLiteral("normal"));
            window.root().dir_info["A"].files = {"a1.jpg"};
            window.pressAll();
            QVERIFY(window.waitForEndBox());
            QCOMPARE(window.endBox()->endmess->text(), QStringLiteral("全てのトリミングを終了しました"));
        }
    }

    // A size no sheet can be made at is the operator's choice refused: the box says so alone, nothing
    // is reported, no output folder is made, and a run at a resolution that fits goes through.
    void aSheetTooLargeIsRefusedWithoutAReport()
    {
        RunWindow window(RunWindow::Folders{{"A", {"a1.jpg"}}});
        // The highest resolution the list takes: 35 × 45 mm with margins is 100624 pixels wide there.
        window.root().leftPanel()->dpi_setting->setText(QStringLiteral("65535dpi"));
        window.pressAll();
        QVERIFY(QTest::qWaitFor([&] { return !window.errors->shown.empty(); }, 20000));
        QTest::qWait(100);
        QCOMPARE(window.errors->shown.size(), std::size_t{1});
        QVERIFY2(window.errors->shown[0].second.startsWith(QStringLiteral("出力サイズが大きすぎて作成できません（")),
                 qPrintable(window.errors->shown[0].second));
        QVERIFY(window.fixture.services().reports.empty());
        QVERIFY(!window.root().LoadingPopup.has());
        QCOMPARE(namesIn(window.photos / "A"), std::set<std::string>{"a1.jpg"});

        window.root().leftPanel()->dpi_setting->setText(QStringLiteral("300dpi"));
        window.pressAll();
        QVERIFY(window.waitForEndBox());
        QCOMPARE(window.endBox()->endmess->text(), QStringLiteral("全てのトリミングを終了しました"));
    }

    // A photograph that cannot be read (here a text file named .jpg, met after two that were cut) ends
    // the run as a refusal: the box names it and counts what was cut, nothing is reported, the sheets
    // written stay, and once the file is mended a run goes through.
    void anUnreadablePhotographIsRefusedWithoutAReport()
    {
        RunWindow window(RunWindow::Folders{{"A", {"a1.jpg", "a2.jpg", "a3.jpg"}}});
        const std::string photograph = test::readFile(window.photos / "A" / "a3.jpg");
        test::writeFile(window.photos / "A" / "a3.jpg", "not a photograph\n");
        window.pressAll();
        QVERIFY(QTest::qWaitFor([&] { return !window.errors->shown.empty(); }, 20000));
        QTest::qWait(100);
        QCOMPARE(window.errors->shown.size(), std::size_t{1});
        QCOMPARE(window.errors->shown[0].first, QStringLiteral("エラー発生"));
        QCOMPARE(window.errors->shown[0].second,
                 QStringLiteral("フォルダ「A」の画像「a3.jpg」を読み込めないため、ここで切り抜きを中止しました"
                                "（それまでに2枚を切り抜きました）。画像ファイルを確かめてから実行してください。"));
        QVERIFY(window.fixture.services().reports.empty());
        QVERIFY(!window.root().LoadingPopup.has());
        QCOMPARE(namesIn(window.outputOf("A")), (std::set<std::string>{"a1.jpg", "a2.jpg"}));

        test::writeFile(window.photos / "A" / "a3.jpg", photograph);
        window.pressAll();
        QVERIFY(window.waitForEndBox());
        QCOMPARE(window.endBox()->endmess->text(), QStringLiteral("全てのトリミングを終了しました"));
        QVERIFY(window.fixture.services().reports.empty());
    }

    // The operator pressed 全て切り抜き while the preview was still loading a photograph without a face:
    // its result comes after the run has started. The notice must not cover the run's popup, which
    // reaches its end box (or the failure box, or the box refusing the run before it started) as always;
    // the notice follows once that is closed, once, and the next run starts.
    void aNoticeThatComesDuringARunWaitsUntilTheRunsPopupIsClosed()
    {
        enum class Ending { endBox, failureBox, refusedAtStart };
        struct Case {
            std::vector<std::string> files;
            Ending ending;
        };
        for (const Case& c : {Case{{"a1.jpg", "noface1.jpg", "a2.jpg"}, Ending::endBox},
                              Case{{"a1.jpg", "noface1.jpg", "broken.jpg"}, Ending::failureBox},
                              Case{{"a1.jpg", "noface1.jpg", "a2.jpg"}, Ending::refusedAtStart}}) {
            std::vector<std::size_t> noticesAtTheBox;  // notices open when each error box was shown
            RunWindow window({{"A", c.files}});
            RootWidget& root = window.root();
            root.services().showError = [&, shown = root.services().showError](const QString& title, const QString& message) {
                noticesAtTheBox.push_back(openNotices(root).size());
                shown(title, message);
            };
            // Refused at start: the plate detectors, loaded before the worker starts, are unusable.
            auto loading = std::make_shared<Gate>();
            if (c.ending == Ending::refusedAtStart) {
                loading->heldFile = "plates";
                root.services().runServices = [run = root.services().runServices, loading](const face::LoaderOptions& options) {
                    batch::RunServices services = run(options);
                    services.plateDetectors = [loading]() -> std::shared_ptr<const plates::PlateDetectors> {
                        loading->pass("plates");
                        throw face::ModelLoadError(std::string(plates::kPlateDetectorFile) + ": not a detector");
                    };
                    return services;
                };
                root.leftPanel()->qr_select->setText(QStringLiteral("QR有り"));
                test::WindowFixture::settle();
            }
            auto previewGate = std::make_shared<Gate>();
            previewGate->heldFile = "noface1.jpg";
            gatePreviewLoads(window, previewGate);
            root.next_release();
            QVERIFY(QTest::qWaitFor([&] { return previewGate->hasReached(); }, 5000));
            Gate& runHeld = c.ending == Ending::refusedAtStart ? *loading : *window.gate;
            runHeld.heldFile = c.ending == Ending::refusedAtStart ? "plates" : "a1.jpg";
            window.pressAll();
            QVERIFY(QTest::qWaitFor([&] { return runHeld.hasReached(); }, 20000));

            previewGate->release();
            QTRY_COMPARE(root.kaonashi, 1);  // the preview has taken its result
            QVERIFY(openNotices(root).empty());
            QVERIFY(window.popup() && window.popup()->isOpen());

            runHeld.release();
            if (c.ending == Ending::endBox) {
                QVERIFY(window.waitForEndBox());
                QTRY_VERIFY(window.endBox()->isVisible());
                QVERIFY(openNotices(root).empty());
                saveScreenshot(root, "late-notice-run-end-box.png");
                emit window.endBox()->closeButton->pressed();
            } else {
                QVERIFY(QTest::qWaitFor([&] { return !window.errors->shown.empty(); }, 20000));
                QCOMPARE(noticesAtTheBox, std::vector<std::size_t>{0});
            }
            QVERIFY(!root.cutRun);
            QTRY_COMPARE(openNotices(root).size(), std::size_t{1});
            Kaonashi_pop* notice = openNotices(root).front();
            if (c.ending != Ending::failureBox) {
                test::WindowFixture::settle(100);  // painted
                saveScreenshot(root, c.ending == Ending::endBox ? "late-notice-after-run.png"
                                                                : "late-notice-after-refused-run.png");
            }
            QVERIFY2(notice->endmess()->text().contains(QStringLiteral("noface1.jpg")), qPrintable(notice->endmess()->text()));
            emit notice->okBtn()->pressed();
            QTRY_VERIFY(openNotices(root).empty() && !root.LoadingPopup.has());
            QCOMPARE(window.errors->shown.size(), std::size_t{c.ending == Ending::endBox ? 0u : 1u});
            if (c.ending == Ending::refusedAtStart)
                QVERIFY(window.gate->loaded.empty());  // no photograph was cut

            const std::size_t errorsBefore = window.errors->shown.size();
            window.pressAll();
            QTRY_VERIFY(window.popup());  // after the rebuild that the notice's OK began
            QVERIFY(QTest::qWaitFor([&] { return window.endBox() || window.errors->shown.size() > errorsBefore; }, 20000));
        }
    }

    // A notice that comes while another is open takes its place: the OK pressed is always that of the
    // notice on screen, and none is left behind it.
    void oneNoFaceNoticeIsOpenAtATime()
    {
        RunWindow window(RunWindow::Folders{{"A", {"a1.jpg"}}});
        RootWidget& root = window.root();
        root.openKaonashiNotice("noface1.jpg");
        root.openKaonashiNotice("noface2.jpg");
        QCOMPARE(openNotices(root).size(), std::size_t{1});
        Kaonashi_pop* notice = openNotices(root).front();
        QVERIFY2(notice->endmess()->text().contains(QStringLiteral("noface2.jpg")), qPrintable(notice->endmess()->text()));
        emit notice->okBtn()->pressed();
        QTRY_VERIFY(openNotices(root).empty());
    }

    // A rebuild fills the new panel's choices over the following ticks: a run pressed before they are
    // filled waits for them instead of reading the placeholder texts as the operator's choice.
    void aRunPressedWhileTheScreenIsBeingFilledTakesTheFilledChoices()
    {
        RunWindow window(RunWindow::Folders{{"A", {"a1.jpg"}}});
        window.root().on_mode();
        window.pressAll();
        QVERIFY(window.waitForEndBox());
        QVERIFY(window.errors->shown.empty());
        QCOMPARE(window.endBox()->endmess->text(), QStringLiteral("全てのトリミングを終了しました"));
    }

    // A popup that comes and goes over the run's popup (a busy popup and the rebuild behind it) leaves
    // the run's popup open beneath, to end in the end box; the window is ready for the next run.
    void aPopupThatComesAndGoesDuringARunLeavesTheRunsPopup()
    {
        RunWindow window({{"A", {"a1.jpg", "a2.jpg"}}});
        RootWidget& root = window.root();
        window.gate->heldFile = "a1.jpg";
        window.pressAll();
        QVERIFY(QTest::qWaitFor([&] { return window.gate->hasReached(); }, 20000));
        QPointer<CuttingPopup> runPopup = window.popup();
        root.openBusyPopup(QStringLiteral("busy"));
        QTRY_VERIFY(window.rebuilds == 1 && root.LoadingPopup.get() == runPopup.data());
        QVERIFY(runPopup && runPopup->isOpen());

        window.gate->release();
        QVERIFY(window.waitForEndBox());
        QCOMPARE(window.popup(), runPopup.data());
        emit window.endBox()->closeButton->pressed();
        QTRY_VERIFY(!runPopup && !root.LoadingPopup.has() && !root.cutRun);
        window.pressAll();
        QVERIFY(window.waitForEndBox());
    }

    // The run's model files load on a thread of their own: the run's popup paints and takes a click on
    // its cancel button while they load. Cancelled then, the run never starts: the popup ends in the
    // cancel box and no folder is made. A file found unusable only after a while is said as before,
    // with the popup closed and the window ready for the next run.
    void theRunsPopupIsUpWhileItsModelFilesLoad()
    {
        struct Case {
            bool cancel;
            bool unusable;  // the plate detectors cannot be read
        };
        for (const Case& c : {Case{true, false}, Case{false, true}}) {
            RunWindow window(RunWindow::Folders{{"A", {"a1.jpg"}}});
            RootWidget& root = window.root();
            auto loading = std::make_shared<Gate>();
            loading->heldFile = "plates";
            root.services().runServices = [run = root.services().runServices, loading, c](const face::LoaderOptions& options) {
                batch::RunServices services = run(options);
                services.plateDetectors = [loading, c]() -> std::shared_ptr<const plates::PlateDetectors> {
                    loading->pass("plates");
                    if (c.unusable)
                        throw face::ModelLoadError(std::string(plates::kPlateDetectorFile) + ": not a detector");
                    return nullptr;
                };
                return services;
            };
            root.leftPanel()->qr_select->setText(QStringLiteral("QR有り"));
            test::WindowFixture::settle();
            window.pressAll();
            QVERIFY(window.popup());
            QSignalSpy opened(window.popup(), &ModalView::opened);
            QTRY_COMPARE(opened.count(), 1);
            QVERIFY(loading->isHolding());
            const int rebuildsBefore = window.rebuilds;
            if (c.cancel)
                QTest::mouseClick(window.popup()->cancelButton(), Qt::LeftButton);
            loading->release();

            if (c.cancel) {
                QVERIFY(window.waitForEndBox());
                QCOMPARE(window.title(), QStringLiteral("処理をキャンセルし途中終了しました。"));
                QVERIFY(window.gate->loaded.empty());
                QVERIFY(!root.dir_info["A"].saved_dir);
                QCOMPARE(namesIn(window.photos / "A"), std::set<std::string>{"a1.jpg"});
                emit window.endBox()->closeButton->pressed();
            } else {
                QVERIFY(QTest::qWaitFor([&] { return !window.errors->shown.empty(); }, 5000));
                QVERIFY2(window.errors->shown[0].second.contains(QString::fromLatin1(plates::kPlateDetectorFile)),
                         qPrintable(window.errors->shown[0].second));
                QVERIFY(window.fixture.services().reports.empty());
                QCOMPARE(window.rebuilds, rebuildsBefore);  // nothing behind the popup changed
            }
            QVERIFY(!root.cutRun);
            QTRY_VERIFY(!root.LoadingPopup.has());
            QVERIFY(!root.cutting_now);
        }
    }

    void aRunThatCannotStartOpensNothing()
    {
        {
            RunWindow window(RunWindow::Folders{});
            window.pressAll();
            QTest::qWait(100);
            QVERIFY(!window.root().LoadingPopup.has());
            QVERIFY(window.errors->shown.empty());
        }
        {
            // A selection whose model files are missing: its message, and no run.
            RunWindow window(RunWindow::Folders{{"A", {"a1.jpg"}}});
            window.root().leftPanel()->ai_select->setText(QStringLiteral("AI証明(1枚)"));
            window.pressAll();
            QTest::qWait(100);
            QVERIFY(!window.root().LoadingPopup.has());
            QVERIFY(!window.root().cutRun);
            QCOMPARE(window.errors->shown.size(), std::size_t{1});
            QVERIFY(window.errors->shown[0].second.contains(QStringLiteral("モデルファイル")));
            QVERIFY(!window.root().dir_info["A"].saved_dir);
        }
    }
};

QTEST_MAIN(BatchRunTest)
#include "batch_run_qtest.moc"
