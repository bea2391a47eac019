// The hand-over of finished preview loads to the window: a real portrait shown as it will be printed
// (on a virtual X screen when one is available, with a screenshot), the no-face notice and its OK
// button, the redraw request's conditions, and the sheet poller that shows only the newest page of
// its screen.
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>

#include "preview/preview_text.h"
#include "window/preview/kaonashi_pop.h"
#include "shell/app_object.h"
#include "shell/support/virtual_screen.h"
#include "support/test_support.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

namespace fs = std::filesystem;
using namespace kadrello;
using namespace kadrello::window;

namespace {

const char* kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

void showFolder(RootWidget& root, const fs::path& folder, std::vector<std::string> files)
{
    const std::string label = folder.filename().string();
    root.dir_info[label] = {folder.string(), files, files, std::nullopt};
    root.noface_files[label];
    root.cut_item[label];
    root.current_dir = label;
    root.on_mode();
}

WidgetRight1* previewPanel(RootWidget& root)
{
    return qobject_cast<WidgetRight1*>(root.rightPanel());
}

Kaonashi_pop* openNotice(RootWidget& root)
{
    auto* notice = qobject_cast<Kaonashi_pop*>(root.kaonashi_pop.data());
    return notice && notice->isOpen() ? notice : nullptr;
}

// The colour at the middle of what the preview image shows.
QColor shownCentre(RootWidget& root)
{
    ImageView* image = previewPanel(root)->cutImg;
    return image->grab().toImage().pixelColor(image->pictureRect().center());
}

sizes::OutputEntryPtr firstSheet(RootWidget& root)
{
    for (const sizes::OutputEntryPtr& entry : root.trimingList())
        if (entry->is_kihon == 0 && !entry->plist.empty())
            return entry;
    return nullptr;
}

preview::SheetPageResult flatPage(const preview::SheetPageRequest& request, cv::Scalar bgr)
{
    preview::SheetPageResult result;
    result.generation = request.generation;
    result.aspect = {request.entry->w, request.entry->h};
    result.page = cv::Mat(800, 561, CV_8UC3, bgr);
    return result;
}

}  // namespace

class PreviewHandoverTest : public QObject {
    Q_OBJECT

private slots:
    // A drop of real portraits with the real face finding: the first photograph shows as it will be
    // printed, in a frame of the printed size's aspect; then the same folder on a sheet.
    void droppedPortraitsShowAsTheyWillPrint()
    {
        const fs::path sources[] = {kPortrait, "/usr/share/doc/libdlib19.1/examples/faces/2009_004587.jpg",
                                    "/usr/share/doc/libdlib19.1/examples/faces/2008_001322.jpg"};
        for (const fs::path& source : sources)
            if (!fs::exists(source))
                QSKIP("the portraits of python3-skimage and the dlib examples are needed");
        test::TempDir photos;
        const fs::path folder = photos.path() / "class1";
        fs::create_directories(folder);
        const char* names[] = {"01_astronaut.jpg", "02_snapshot.jpg", "03_snapshot.jpg"};
        for (int i = 0; i < 3; ++i)
            cv::imwrite((folder / names[i]).string(), cv::imread(sources[i].string()));

        test::WindowFixture fixture;
        fixture.useRealServices();
        RootWidget& root = fixture.start();
        test::dropOn(fixture.app().window(), {folder});
        QTRY_VERIFY_WITH_TIMEOUT(root.current_dir == "class1", 5000);
        QTRY_VERIFY_WITH_TIMEOUT(previewPanel(root) && previewPanel(root)->cutImg->source().isEmpty(), 60000);
        QVERIFY(root.loadedPhoto && root.loadedPhoto->fileName == names[0]);
        ImageView* image = previewPanel(root)->cutImg;
        const double aspect = root.trimingSize->w / root.trimingSize->h;
        const QRect shown = image->pictureRect();
        QVERIFY2(std::abs(double(shown.width()) / shown.height() - aspect) < 0.01, "picture aspect");
        QWidget* box = previewPanel(root)->imgbg;
        QVERIFY2(std::abs(double(box->width()) / box->height() - aspect) < 0.01, "frame aspect");
        QDir().mkpath(SCREENSHOT_DIR);
        const QString platform = QGuiApplication::platformName();
        QVERIFY(fixture.app().window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/preview-portrait-%1.png").arg(platform)));

        // Two copies per person on the first sheet of the table: the page shows the first persons.
        root.cut_param->output = firstSheet(root)->name;
        root.cut_param->photo_num.reset();
        root.on_mode();
        QTRY_VERIFY_WITH_TIMEOUT(root.loadFukusuImgs_finish_flag, 60000);
        QTRY_VERIFY(previewPanel(root)->cutImg->source().isEmpty());
        QCOMPARE(root.kaonashi, 0);
        QVERIFY(fixture.app().window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/preview-sheet-%1.png").arg(platform)));
    }

    // The notice names the photograph; no render follows; OK rebuilds without it, and a folder left
    // empty leaves the folder set.
    void aPhotographWithoutAFaceIsAnnouncedAndLeavesTheSet()
    {
        struct Case {
            std::vector<std::string> files;
            std::vector<std::string> left;
        };
        for (const Case& c : {Case{{"wall.jpg", "b.jpg"}, {"b.jpg"}}, Case{{"wall.jpg"}, {}}}) {
            test::WindowFixture fixture;
            RootWidget& root = fixture.start();
            showFolder(root, "/photos/class1", c.files);
            // The rebuild puts the sliders' values back over the next ticks, and a slider set once the
            // photograph counts as loaded would ask for a render of its own.
            QTRY_VERIFY(root.startOkCnt >= 3);
            face::LoadedPhoto photo;
            photo.generation = root.generation;
            photo.outcome = face::LoadOutcome::NoFace;
            photo.folderLabel = "class1";
            photo.fileName = "wall.jpg";
            root.noface_files["class1"].push_back("wall.jpg");  // as the loader's poller records it
            root.cutpage_is_init_finished = true;
            root.previewPhotoLoaded(photo);
            test::WindowFixture::settle(100);

            Kaonashi_pop* notice = openNotice(root);
            QVERIFY(notice);
            QCOMPARE(notice->endmess()->text(), QStringLiteral("「wall.jpg」は顔を認識することができませんでした。"));
            QCOMPARE(notice->messLabel()->text(), QStringLiteral("顔を認識できませんでした"));
            QCOMPARE(root.clock().pending("make_cut_img"), 0);
            QCOMPARE(previewPanel(root)->cutImg->source(), QStringLiteral("loading.gif"));

            QTest::mouseClick(notice->okBtn(), Qt::LeftButton);
            test::WindowFixture::settle(100);
            QVERIFY(!openNotice(root));
            if (c.left.empty()) {
                QVERIFY(root.dir_info.empty());
                QCOMPARE(root.current_dir, std::string());
            } else {
                QCOMPARE(root.dir_info["class1"].files, c.left);
            }
        }
    }

    void closingWithoutANoticeDoesNothing()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        QSignalSpy rebuilds(&root, &RootWidget::rebuilt);
        root.closeKaonashi();
        QCOMPARE(rebuilds.count(), 0);
    }

    void aRedrawIsAskedForOnlyOnAFinishedBasicSizePreview()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        showFolder(root, "/photos/class1", {"a.jpg"});
        root.clock().unschedule("make_cut_img");
        root.on_cut_param();
        QCOMPARE(root.clock().pending("make_cut_img"), 0);  // still loading
        root.cutpage_is_init_finished = true;
        root.on_cut_param();
        root.on_cut_param();
        QCOMPARE(root.clock().pending("make_cut_img"), 2);  // one render: it drops the other when it runs
        root.clock().unschedule("make_cut_img");

        root.cut_param->output = firstSheet(root)->name;
        root.services().loadSheetPage = [](const preview::SheetPageRequest& r) { return flatPage(r, {0, 0, 255}); };
        root.on_mode();
        root.cutpage_is_init_finished = true;
        root.on_cut_param();
        QCOMPARE(root.clock().pending("make_cut_img"), 0);  // a sheet is redrawn by its loader only
    }

    // Requests due on the same tick: the first render drops the others, so a probe that runs between
    // them is the last thing shown.
    void aBurstOfRenderRequestsGivesOneRender()
    {
        test::WindowFixture fixture;
        test::loadRenderablePhotos(fixture);
        RootWidget& root = fixture.start();
        showFolder(root, "/photos/class1", {"a.jpg"});
        QTRY_VERIFY(root.cutpage_is_init_finished);
        ImageView* image = previewPanel(root)->cutImg;
        QTRY_VERIFY(image->pictureSize().width() > 1);  // the first render of the loaded photograph
        root.clock().unschedule("make_cut_img");

        root.on_cut_param();
        root.clock().schedule_once("probe", [image] { image->setImage(QImage(1, 1, QImage::Format_RGB32)); });
        root.on_cut_param();
        root.on_cut_param();
        QCOMPARE(root.clock().pending("make_cut_img"), 3);
        test::WindowFixture::settle();
        QCOMPARE(root.clock().pending("make_cut_img"), 0);
        QCOMPARE(image->pictureSize(), QSize(1, 1));
    }

    // A render that fails for the program's own reason (here OpenCV on a photograph with no pixels) is
    // passed on, to reach the error hook through the event loop; 簡易背景変更 without a background image
    // is the studio's folder's fault and is said on the panel instead.
    void aRenderFailureIsPassedOnUnlessTheBackgroundFolderIsAtFault()
    {
        test::WindowFixture fixture;
        test::loadRenderablePhotos(fixture);
        RootWidget& root = fixture.start();
        showFolder(root, "/photos/class1", {"a.jpg"});
        QTRY_VERIFY(root.cutpage_is_init_finished);
        ImageView* image = previewPanel(root)->cutImg;
        QTRY_VERIFY(image->pictureSize().width() > 1);
        root.clock().unschedule("make_cut_img");

        const cv::Mat pixels = root.loadedPhoto->resizedImg;
        root.loadedPhoto->resizedImg = cv::Mat();
        QVERIFY_THROWS_EXCEPTION(cv::Exception, root.make_cut_img());
        root.loadedPhoto->resizedImg = pixels;

        root.app().set_delbg_check_state(QStringLiteral("down"));
        root.app().back_list_data.offer({});
        root.clock().unschedule("make_cut_img");
        root.make_cut_img();
        auto* said = previewPanel(root)->findChild<QLabel*>(QStringLiteral("unreadmess"));
        QVERIFY(said && !said->isHidden());
        QCOMPARE(said->text(), QString::fromStdString(preview::noBackgroundMessage()));
    }

    void theSheetPollerShowsOnlyTheNewestPageOfItsScreen()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        std::atomic<bool> releaseFirst = false;
        // The first screen's page is held back. It is told by its generation: under load the second
        // screen's loader may well reach the service first.
        const std::uint64_t held = root.generation + 1;
        root.services().loadSheetPage = [&](const preview::SheetPageRequest& r) {
            if (r.generation == held) {
                while (!releaseFirst)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return flatPage(r, {0, 0, 255});  // red: stale by the time it ends
            }
            return flatPage(r, {255, 0, 0});  // blue
        };
        root.cut_param->output = firstSheet(root)->name;
        showFolder(root, "/photos/class1", {"a.jpg", "b.jpg"});
        QVERIFY(root.buckup_for_cut_one);
        root.on_mode();  // a rebuild while the first page is still composing
        QTRY_COMPARE(shownCentre(root), QColor(0, 0, 255));
        releaseFirst = true;
        test::WindowFixture::settle(200);
        QCOMPARE(shownCentre(root), QColor(0, 0, 255));
        QCOMPARE(root.clock().pending("ChechloadFukusuImgs"), 0);
        QVERIFY(root.loadFukusuImgs_finish_flag);
    }

    void aSheetPageStoppedByAFacelessPhotographIsAnnounced()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        root.services().loadSheetPage = [](const preview::SheetPageRequest& r) {
            preview::SheetPageResult result;
            result.generation = r.generation;
            result.noFaceFile = "b.jpg";
            return result;
        };
        root.cut_param->output = firstSheet(root)->name;
        showFolder(root, "/photos/class1", {"a.jpg", "b.jpg"});
        test::WindowFixture::settle(200);
        Kaonashi_pop* notice = openNotice(root);
        QVERIFY(notice);
        QCOMPARE(notice->endmess()->text(), QStringLiteral("「b.jpg」は顔を認識することができませんでした。"));
        QCOMPARE(root.noface_files["class1"], std::vector<std::string>{"b.jpg"});
        QCOMPARE(root.kaonashi, 1);
    }

    // A page that cannot be composed (a photograph or the template unreadable) is said on the panel
    // instead of the loading picture turning for good; a page loaded again on the same panel shows.
    void aSheetPageThatCannotBeReadIsSaidUntilAPageLoads()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        std::atomic<bool> readable = false;
        root.services().loadSheetPage = [&](const preview::SheetPageRequest& r) {
            if (!readable)
                throw std::runtime_error("cannot read image file \"b.jpg\"");
            return flatPage(r, {255, 0, 0});
        };
        root.cut_param->output = firstSheet(root)->name;
        showFolder(root, "/photos/class1", {"a.jpg", "b.jpg"});
        QTRY_VERIFY(root.loadFukusuImgs_finish_flag);
        WidgetRight1* panel = previewPanel(root);
        QVERIFY(panel->unreadmess && panel->unreadmess->isVisible());
        QCOMPARE(panel->unreadmess->text(), QStringLiteral("このページの画像を\n読み込めませんでした"));
        QVERIFY(!panel->cutImg->isVisible());
        QVERIFY(!root.leftPanel()->saveBtn_one->isEnabled());  // its run would fail on the same file

        readable = true;
        root.startSheetLoader();  // what a print option does: the page again, on the same panel
        QTRY_COMPARE(shownCentre(root), QColor(0, 0, 255));
        QVERIFY(panel->cutImg->isVisible());
        QVERIFY(!panel->unreadmess->isVisible());
        QVERIFY(root.leftPanel()->saveBtn_one->isEnabled());
    }

    // The operator switches folders while a sheet page is composing: the switch changes the shown folder
    // at once, its rebuild comes a paint later. A photograph without a face found by the page belongs
    // to the folder the page was made of.
    void aFacelessPhotographOfASheetIsFiledUnderItsOwnFolder()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        std::atomic<bool> release = false;
        root.services().loadSheetPage = [&](const preview::SheetPageRequest& r) {
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            preview::SheetPageResult result;
            result.generation = r.generation;
            result.noFaceFile = "a2.jpg";
            return result;
        };
        root.cut_param->output = firstSheet(root)->name;
        root.dir_info["class2"] = {"/photos/class2", {"b1.jpg"}, {"b1.jpg"}, std::nullopt};
        root.noface_files["class2"];
        root.cut_item["class2"];
        showFolder(root, "/photos/class1", {"a1.jpg", "a2.jpg"});
        root.current_dir = "class2";  // what the folder selector does before its rebuild
        release = true;
        QTRY_VERIFY(root.loadFukusuImgs_finish_flag);
        QCOMPARE(root.noface_files["class1"], std::vector<std::string>{"a2.jpg"});
        QVERIFY(root.noface_files["class2"].empty());
    }
};

// On a virtual X screen when Xvfb is installed, so that the portrait's screenshot is the real
// window's; else on the offscreen platform.
int main(int argc, char** argv)
{
    std::unique_ptr<test::VirtualScreen> screen;
    if (test::VirtualScreen::available()) {
        screen = std::make_unique<test::VirtualScreen>(1440, 900);
        if (screen->ready()) {
            qputenv("DISPLAY", screen->display().toUtf8());
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    QApplication app(argc, argv);
    PreviewHandoverTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "preview_handover_qtest.moc"
