// Folders and files dropped on the window: the folder set and the labels they give, the records that a
// drop resets, the busy popup that rebuilds the screen, and drops that are refused.
#include <QtTest>

#include <filesystem>

#include "shell/app_object.h"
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

        QVERIFY(dropOn(window, {photos / "P", photos / "P" / "only.png"}));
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
};

QTEST_MAIN(DropTest)
#include "drop_qtest.moc"
