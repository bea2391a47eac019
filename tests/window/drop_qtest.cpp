// Folders and files dropped on the window: the folder set and the labels they give, the records that a
// drop resets, the busy popup that rebuilds the screen, and drops that are refused.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/app_object.h"
#include "shell/dropped_items.h"
#include "support/test_support.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

namespace fs = std::filesystem;
using namespace kadrello;
using namespace kadrello::window;
using test::dropOn;
using test::hoverAccepted;

namespace {

void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    test::writeFile(file, "jpeg bytes are never read by a drop");
}

}  // namespace

class DropTest : public QObject {
    Q_OBJECT

private slots:
    void aDropOfFoldersSubfoldersAndFilesBecomesTheFolderSet()
    {
        test::TempDir photos;
        for (const char* name : {"IMG_10.jpg", "IMG_2.JPG", "notes.txt", ".hidden.jpg"})
            touch(photos / "A" / name);
        touch(photos / "D" / "1" / "p.jpg");
        touch(photos / "D" / "2" / "q.jpg");
        touch(photos / "C" / "y.jpg");
        touch(photos / "C" / "x.jpg");
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        shell::TestBoxLayoutApp& app = fixture.app();
        root.cut_param->param["old"]["old.jpg"]["x"] = {1, 1, 1, 1};

        dropOn(app.window(), {photos / "A", photos / "D", photos / "C" / "y.jpg", photos / "C" / "x.jpg"});
        QVERIFY(root.dir_info.empty());  // the finish waits for the next tick
        QTRY_VERIFY(root.LoadingPopup.has());
        QCOMPARE(root.LoadingPopup.get()->messLabel()->text(), QStringLiteral("フォルダを切り替えます"));

        std::vector<std::string> labels = root.dir_info.keys();
        std::sort(labels.begin(), labels.end());
        QCOMPARE(labels, (std::vector<std::string>{"../C", "A", "D/1", "D/2"}));
        QCOMPARE(root.dir_info["A"].files, (std::vector<std::string>{"IMG_2.JPG", "IMG_10.jpg"}));
        QCOMPARE(root.dir_info["A"].files_org, root.dir_info["A"].files);
        QCOMPARE(root.dir_info["../C"].files, (std::vector<std::string>{"y.jpg", "x.jpg"}));
        QCOMPARE(root.current_dir, std::string("../C"));  // first in natural order
        QCOMPARE(app.current_dtxt(), QStringLiteral("../C"));
        QCOMPARE(app.dir_list_kivy(), QStringList({"../C", "A", "D/1", "D/2"}));
        QVERIFY(!root.on_change_dir_first_flag);  // taken by the selector's change to the first label
        QCOMPARE(app.opcty, 0.0);
        QCOMPARE(app.starting, 1);
        QCOMPARE(fixture.services().cacheClears, 1);
        QVERIFY(root.dir_list.empty());
        for (const std::string& label : labels) {
            QVERIFY(root.noface_files[label].empty());
            QCOMPARE(root.cut_item[label], trim::page_state({0, 0, root.cut_item[label].all_page_cnt}));
        }

        // The busy popup's opening rebuilds for the new set, and closes half a second later.
        QTRY_VERIFY(qobject_cast<WidgetRight1*>(root.rightPanel()));
        QVERIFY(!root.cut_param->param.contains("old"));
        QVERIFY(root.cut_param->param.contains("D/2"));
        QCOMPARE(root.rightId<Label_DROP>("dropmess")->opacity(), 0.0);
        QTRY_VERIFY(root.cutpage_is_init_finished);
        QCOMPARE(root.loadedPhoto->fileName, std::string("y.jpg"));
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 2000);
        QCOMPARE(root.leftPanel()->img_no->text(), QStringLiteral("1/2"));

        // A second drop replaces the set.
        dropOn(app.window(), {photos / "D" / "1"});
        QTRY_COMPARE(root.dir_info.keys(), std::vector<std::string>{"1"});
        QCOMPARE(fixture.services().cacheClears, 2);
    }

    // A folder dropped again starts at its first photograph; folders of the earlier drop leave no counters.
    void aDropForgetsThePlaceReachedInEveryFolder()
    {
        test::TempDir photos;
        for (const char* name : {"A/a1.jpg", "A/a2.jpg", "B/b1.jpg"})
            touch(photos / name);
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        QWidget* window = fixture.app().window();
        dropOn(window, {photos / "A", photos / "B"});
        QTRY_VERIFY(root.LoadingPopup.has());
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 2000);
        QCOMPARE(root.current_dir, std::string("A"));
        root.next_release(nullptr);
        QCOMPARE(root.cut_item["A"].show_file_no, 1);
        QTRY_VERIFY_WITH_TIMEOUT(root.cutpage_is_init_finished, 2000);

        dropOn(window, {photos / "A"});
        QTRY_VERIFY(root.LoadingPopup.has());
        QCOMPARE(root.cut_item.keys(), std::vector<std::string>{"A"});
        QCOMPARE(root.cut_item["A"].show_file_no, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 2000);
        QCOMPARE(root.leftPanel()->img_no->text(), QStringLiteral("1/2"));
    }

    void aDropIsRefusedWhileAPopupOrARunIsOpenAndANothingDropChangesNothing()
    {
        test::TempDir photos;
        touch(photos / "A" / "a.jpg");
        touch(photos / "P" / "only.png");
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        QWidget* window = fixture.app().window();

        QVERIFY(!dropOn(window, {photos / "P", photos / "P" / "only.png"}));  // the source is told
        test::WindowFixture::settle();
        QCOMPARE(root.clock().pending("add_dir_finish"), 0);
        QVERIFY(root.dir_info.empty() && !root.LoadingPopup.has());

        // A refused drop is refused to the hovering drag and ignored, so that the drag source knows it
        // was not taken.
        root.openBusyPopup("busy");
        QVERIFY(!hoverAccepted(window, {photos / "A"}));
        QVERIFY(!dropOn(window, {photos / "A"}));
        QCOMPARE(root.clock().pending("add_dir_finish"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 2000);

        root.cutting_now = true;
        QVERIFY(!hoverAccepted(window, {photos / "A"}));
        QVERIFY(!dropOn(window, {photos / "A"}));
        QCOMPARE(root.clock().pending("add_dir_finish"), 0);
        root.cutting_now = false;
        QVERIFY(hoverAccepted(window, {photos / "A"}));
        QVERIFY(dropOn(window, {photos / "A"}));
        QCOMPARE(root.clock().pending("add_dir_finish"), 1);
    }

    // A preview load of the earlier set that has finished but not been taken yet when a drop completes:
    // its poller beats once more before the busy popup's rebuild (which comes a paint later). The drop
    // itself must make it stale, or its photograph without a face is filed and announced in the new set.
    void aDropMakesEveryEarlierLoadStaleAtOnce()
    {
        test::TempDir photos;
        touch(photos / "N" / "n1.jpg");
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        std::atomic<bool> answered = false;
        fixture.services().loader = [&](const face::LoaderOptions& o) {
            face::LoadedPhoto photo = test::fakeLoad(o, face::LoadOutcome::NoFace);
            answered = true;
            return photo;
        };
        test::loadFolder(root, "A", {"a1.jpg"});
        root.on_mode();
        const std::uint64_t earlierScreen = root.generation;
        // Without running the event loop, so that the poller has not taken the result yet.
        while (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        QVERIFY(shell::collectDroppedItem(photos / "N", root.dir_list));
        root.add_dir_finish();
        root.ChechloadTrimingOrgImg(earlierScreen, 0, "a1.jpg");  // the earlier poller's next beat
        QVERIFY(!root.noface_files.contains("A"));
        QCOMPARE(root.kaonashi, 0);
        QVERIFY(!root.kaonashi_pop);
        QVERIFY(!root.loadedPhoto);
    }

    // The same set dropped again while one of its folders is shown, then the operator picks the other
    // folder in the selector: the pick is shown at once, and picking it again changes nothing. When the
    // first folder was shown, the drop does not change the selector's text, so no change of it comes.
    void aRedropLeavesTheNextFolderChoiceToTheOperator_data()
    {
        QTest::addColumn<QString>("shownAtRedrop");
        QTest::addColumn<QString>("picked");
        QTest::newRow("first folder shown") << "A" << "B";
        QTest::newRow("second folder shown") << "B" << "B";
    }

    void aRedropLeavesTheNextFolderChoiceToTheOperator()
    {
        QFETCH(QString, shownAtRedrop);
        QFETCH(QString, picked);
        test::TempDir photos;
        touch(photos / "A" / "a.jpg");
        touch(photos / "B" / "b.jpg");
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        const auto settled = [&](const std::string& folder) {
            return root.current_dir == folder && root.cutpage_is_init_finished && !root.LoadingPopup.has() &&
                   root.leftPanel()->dir_list->text() == QString::fromStdString(folder);
        };
        const auto pick = [&](const QString& folder) { root.leftPanel()->dir_list->setText(folder); };

        dropOn(fixture.app().window(), {photos / "A", photos / "B"});
        QTRY_VERIFY_WITH_TIMEOUT(settled("A"), 3000);
        if (shownAtRedrop == "B") {
            pick("B");
            QTRY_VERIFY_WITH_TIMEOUT(settled("B"), 3000);
        }
        dropOn(fixture.app().window(), {photos / "A", photos / "B"});
        QTRY_VERIFY_WITH_TIMEOUT(fixture.services().cacheClears == 2 && settled("A"), 3000);
        QVERIFY(!root.on_change_dir_first_flag);
        QCOMPARE(root.org_text, std::optional<std::string>("A"));

        pick(picked);
        QTRY_VERIFY_WITH_TIMEOUT(settled(picked.toStdString()), 3000);
        const std::uint64_t screen = root.generation;
        pick(picked);
        test::WindowFixture::settle(100);
        QCOMPARE(root.generation, screen);
        QVERIFY(!root.LoadingPopup.has());
    }
};

QTEST_MAIN(DropTest)
#include "drop_qtest.moc"
