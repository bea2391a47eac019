// The operator's corrections on the offscreen window: sliders into the shown photograph's record and
// a new render, apply-to-all and reset, the previous / next buttons and the folder selector with their
// wrap-around and counter, and the end-of-move rule on an injected clock.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "shell/app_object.h"
#include "support/test_support.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

using namespace kadrello;
using namespace kadrello::window;

namespace {

// Folders as a drop leaves them, rebuilt; waits until the initialisers have opened the gate and the
// shown photograph has been loaded.
void showFolders(RootWidget& root, const std::vector<std::pair<std::string, std::vector<std::string>>>& folders)
{
    // Every folder is registered before the single on_mode() below, so the rebuild sees the whole
    // set at once.
    for (const auto& [label, files] : folders)
        test::loadFolder(root, label, files);
    root.on_mode();
    // Both conditions matter to the callers: below a startOkCnt of 3 a slider change does not
    // count as a movement, and a redraw request is dropped until cutpage_is_init_finished is set.
    QTRY_VERIFY(root.startOkCnt >= 3 && root.cutpage_is_init_finished);
    test::WindowFixture::settle();
}

// Looks the record up under the output selected at the time of the call, so a test that changes
// cut_param->output reads a different record afterwards.
const PhotoParam& record(RootWidget& root, const std::string& label, const std::string& file)
{
    return root.cut_param->param[label][file][root.cut_param->output];
}

// Goes through the current folder's own show_file_no, which counts from 0: with five files, 4
// gives "5.jpg" while the counter label reads "5/5".
std::string shownFile(RootWidget& root)
{
    return root.dir_info[root.current_dir].files[root.cut_item[root.current_dir].show_file_no];
}

// Reads the label the operator sees rather than the index behind it, and fetches the panel on each
// call because a rebuild may have run since the last one.
QString counter(RootWidget& root)
{
    return root.leftPanel()->img_no->text();
}

}  // namespace

// Each slot starts its own WindowFixture, so no state passes between tests. Where a test counts
// pending renders, it first unschedules "make_cut_img", so that the count that follows comes from
// the tested action alone.
class AdjustmentTest : public QObject {
    Q_OBJECT

private slots:
    void aCorrectionSliderWritesTheShownRecordAndAsksForARender()
    {
        test::WindowFixture fixture;
        test::loadRenderablePhotos(fixture);
        RootWidget& root = fixture.start();
        showFolders(root, {{"A", {"a.jpg", "b.jpg"}}});
        const PhotoParams before = root.cut_param->param["A"]["b.jpg"];
        // Loading and the first display may have left a render request; without dropping it the
        // final count of 1 would not prove that the slider asked.
        root.clock().unschedule("make_cut_img");

        root.leftPanel()->yoko_slider->setValue(1.5);
        QCOMPARE(record(root, "A", "a.jpg").yoko, 1.5);
        // Compares all sizes of the second photograph, not only the selected one, so a write to
        // the wrong file shows up under any output.
        QVERIFY(root.cut_param->param["A"]["b.jpg"] == before);
        QVERIFY(root.is_moving);
        // Counted with no return to the event loop since setValue(), so the request is still
        // waiting and has not been consumed by a render.
        QCOMPARE(root.clock().pending("make_cut_img"), 1);
    }

    void whileTheRebuildSetsFirstValuesNothingMoves()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        test::loadFolder(root, "A", {"a.jpg"});
        root.on_mode();  // setFirstVal moves the sliders before the gate opens
        // Written straight into the store, past the slider, so the second on_mode() has a nonzero
        // value to restore and really moves the slider from 0 to 12.4.
        root.cut_param->param["A"]["a.jpg"][root.cut_param->output].kaiten = 12.4;
        root.on_mode();
        QCOMPARE(root.leftPanel()->kaiten_slider->value(), 12.4);
        QVERIFY(!root.is_moving);
    }

    void sharpnessAndQualityShowTheirLabels()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        showFolders(root, {{"A", {"a.jpg"}}});
        WidgetLeft2* panel = root.leftPanel();
        panel->speed_slider->setValue(3000);
        QCOMPARE(root.speedval, std::optional<std::int64_t>(3000));
        QCOMPARE(fixture.app().image_quality_property(), QStringLiteral("3"));
        // A second value shows that the label follows the slider: 3000 reads "3" and 2000 reads
        // "1", the steps being 500 apart.
        panel->speed_slider->setValue(2000);
        QCOMPARE(fixture.app().image_quality_property(), QStringLiteral("1"));
        panel->sharp_slider->setValue(0.07);
        QCOMPARE(root.sharpval, std::optional<double>(0.07));
        QCOMPARE(fixture.app().sharp_val_property(), QStringLiteral("0.07"));
    }

    void resetPutsTheMovedCorrectionsBackToZero()
    {
        test::WindowFixture fixture;
        test::loadRenderablePhotos(fixture);
        RootWidget& root = fixture.start();
        showFolders(root, {{"A", {"a.jpg"}}});
        root.clock().unschedule("make_cut_img");
        QTest::mouseClick(root.leftPanel()->reset_btn, Qt::LeftButton);
        QCOMPARE(root.clock().pending("make_cut_img"), 0);  // nothing was moved: nothing to redraw

        root.leftPanel()->kaiten_slider->setValue(12.4);
        // Drops the request raised by the slider itself, so the one counted at the end is the
        // reset's own.
        root.clock().unschedule("make_cut_img");
        // Only a press is sent and the results are checked before any release, so the reset has to
        // act on the press.
        QTest::mousePress(root.leftPanel()->reset_btn, Qt::LeftButton);
        QCOMPARE(record(root, "A", "a.jpg").kaiten, 0.0);
        QCOMPARE(root.leftPanel()->kaiten_slider->value(), 0.0);
        QCOMPARE(root.clock().pending("make_cut_img"), 1);
    }

    void resetPutsEveryCorrectionSliderBackToZero()
    {
        test::WindowFixture fixture;
        test::loadRenderablePhotos(fixture);
        RootWidget& root = fixture.start();
        showFolders(root, {{"A", {"a.jpg"}}});
        WidgetLeft2* panel = root.leftPanel();
        RealSlider* const sliders[] = {panel->tate_slider, panel->yoko_slider, panel->kaiten_slider, panel->daisyou_slider};
        // Same order as the fields of PhotoParam: tate, yoko, kaiten, daisyou. The four values all
        // differ, so a slider wired to another one's field would fail the comparison below.
        const double moved[] = {-2.5, 1.5, 12.4, 40};
        for (int n = 0; n < 4; ++n)
            sliders[n]->setValue(moved[n]);
        QVERIFY(record(root, "A", "a.jpg") == (PhotoParam{-2.5, 1.5, 12.4, 40}));
        QTest::mouseClick(panel->reset_btn, Qt::LeftButton);
        QVERIFY(record(root, "A", "a.jpg") == PhotoParam{});
        for (int n = 0; n < 4; ++n)
            QCOMPARE(sliders[n]->value(), 0.0);
    }

    // A slider moved while the rebuild's initialisers run is a restored value, not a movement.
    void aSliderRaisesMovingModeOnlyOnceTheCounterHasReachedThree()
    {
        test::WindowFixture fixture;
        test::loadRenderablePhotos(fixture);
        RootWidget& root = fixture.start();
        showFolders(root, {{"A", {"a.jpg"}}});
        RealSlider* slider = root.leftPanel()->yoko_slider;
        // The counter is set by hand to both sides of the limit; 4 is included to show that the
        // rule is "at least 3", not "exactly 3".
        for (const auto& [count, moving] : {std::pair{2, false}, std::pair{3, true}, std::pair{4, true}}) {
            root.is_moving = false;
            root.startOkCnt = count;
            // Adds 1 each round, so the slider gets a new value every time; setting an unchanged
            // value could pass without any change being reported.
            slider->setValue(slider->value() + 1);
            QVERIFY2(root.is_moving == moving, qPrintable(QStringLiteral("counter %1").arg(count)));
            root.clock().unschedule("make_cut_img");
        }
    }

    void applyToAllCopiesTheRecordAndKeepsItAsTheSizesDefault()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        showFolders(root, {{"A", {"1.jpg", "2.jpg", "3.jpg"}}, {"B", {"1.jpg", "2.jpg", "3.jpg"}}});
        root.leftPanel()->tate_slider->setValue(-2.5);
        root.leftPanel()->daisyou_slider->setValue(40);
        QTest::mousePress(root.leftPanel()->set_all, Qt::LeftButton);
        QVERIFY(root.LoadingPopup.has());
        QCOMPARE(root.LoadingPopup.get()->messLabel()->text(), QStringLiteral("全ての写真に反映します"));
        const PhotoParam applied{-2.5, 0, 0, 40};
        // Checked while the popup is still open: the copies are made on the press itself, before
        // the rebuild that follows. The sheet includes the shown photograph, A/1.jpg, which must
        // hold the same values.
        for (const std::string label : {"A", "B"})
            for (const std::string file : {"1.jpg", "2.jpg", "3.jpg"})
                QVERIFY(record(root, label, file) == applied);
        // The default is kept per size, so it is looked up under the selected output.
        QVERIFY(root.default_val && root.default_val->at(root.cut_param->output) == applied);
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 3000);  // the rebuild ran and closed it
        // The rebuild restores the slider from the record, so the value is still there after the
        // panel has been set up again.
        QCOMPARE(root.leftPanel()->tate_slider->value(), -2.5);
    }

    void previousAndNextWrapAroundPhotographsWithTheCounter()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        showFolders(root, {{"A", {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}}});
        QCOMPARE(counter(root), QStringLiteral("1/5"));
        EditnextBtnBox* buttons = root.leftPanel()->nextbtnbox;
        // From index 0 a step back wraps to index 4, shown as "5/5". The press changes the arrow
        // to b2.png, and the release brings b1.png back.
        QTest::mousePress(buttons->backButton(), Qt::LeftButton);
        QCOMPARE(EditnextBtnBox::arrowOf(root.leftPanel()->nextbtnbox->backButton())->source(), QStringLiteral("b2.png"));
        QTest::mouseRelease(root.leftPanel()->nextbtnbox->backButton(), Qt::LeftButton);
        QCOMPARE(counter(root), QStringLiteral("5/5"));
        QCOMPARE(shownFile(root), std::string("5.jpg"));
        QCOMPARE(EditnextBtnBox::arrowOf(root.leftPanel()->nextbtnbox->backButton())->source(), QStringLiteral("b1.png"));
        root.next_release();  // the key "n": no button, the same move
        QCOMPARE(counter(root), QStringLiteral("1/5"));
    }

    void sheetPagesWrapAround()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        // Takes the first sheet size with exactly four slots, because the page numbers expected
        // below depend on that count.
        for (const sizes::OutputEntryPtr& entry : root.trimingList())
            if (entry->is_kihon == 0 && entry->plist.size() == 4) {
                root.cut_param->output = entry->name;
                break;
            }
        // Two copies per person on four slots put two persons on a page, so three photographs need
        // 6 slots, which is two pages.
        root.cut_param->photo_num = "2枚/人";
        // Stands in for the real page composing and answers at once. The generation must be copied
        // from the request, since a page is shown only to the screen that asked for it; the pixels
        // are left unset because nothing here reads them.
        root.services().loadSheetPage = [](const preview::SheetPageRequest& r) {
            preview::SheetPageResult result;
            result.generation = r.generation;
            result.page = cv::Mat(800, 561, CV_8UC3);
            return result;
        };
        test::loadFolder(root, "A", {"1.jpg", "2.jpg", "3.jpg"});
        root.on_mode();
        QCOMPARE(counter(root), QStringLiteral("1/2"));
        root.back_release();
        QCOMPARE(counter(root), QStringLiteral("2/2"));
        // The second page starts at slot 4, and 4 / 2 copies gives person 2, counted from 0.
        QCOMPARE(root.cut_item["A"].show_file_no, 2);
        QCOMPARE(root.buckup_for_cut_one->this_page_start_man, 2);
        root.next_release();
        QCOMPARE(counter(root), QStringLiteral("1/2"));
        QCOMPARE(root.cut_item["A"].show_file_no, 0);
    }

    void eachFolderKeepsItsPlaceAndTheDropsOwnChangeIsNotASwitch()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        showFolders(root, {{"A", {"1.jpg", "2.jpg"}}, {"B", {"1.jpg", "2.jpg", "3.jpg"}}});
        root.on_change_dir_first_flag = true;
        TextSpinner* selector = root.leftPanel()->dir_list;
        selector->setText(QStringLiteral("A"));  // the drop showing its first folder
        // The handler uses the flag up: it is cleared by this one change, so the next change of
        // text counts as a real switch by the operator.
        QVERIFY(!root.on_change_dir_first_flag && !root.LoadingPopup.has());

        // Makes one real switch: the popup must be up as soon as the text changes, then the wait
        // lasts until it has closed and a left panel exists again. The panel is fetched anew
        // inside, since the switch rebuilds the screen.
        const auto choose = [&](const char* label) {
            root.leftPanel()->dir_list->setText(QString::fromLatin1(label));
            QCOMPARE(root.LoadingPopup.get()->messLabel()->text(), QStringLiteral("プレビューフォルダを切り替えます"));
            QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has() && root.leftPanel(), 3000);
        };
        choose("B");
        root.next_release();
        root.next_release();
        QCOMPARE(counter(root), QStringLiteral("3/3"));
        choose("A");
        QCOMPARE(counter(root), QStringLiteral("1/2"));
        choose("B");
        QCOMPARE(counter(root), QStringLiteral("3/3"));

        // A text naming no folder of the set (the "-----" of an emptied set) switches nothing.
        root.leftPanel()->dir_list->setText(QStringLiteral("-----"));
        QVERIFY(!root.LoadingPopup.has());
        QCOMPARE(root.current_dir, std::string("B"));
    }

    // Renders while moving skip the background and arm the 0.075 s check; the movement ends at the
    // first check more than 0.2 s after the last of them with no button or key held and no popup open.
    void oneFullRenderFollowsTheEndOfAMovement()
    {
        test::WindowFixture fixture;
        test::loadRenderablePhotos(fixture);
        RootWidget& root = fixture.start();
        double now = 0;  // whole seconds from 0, so that 0.2 s later is exactly 0.2
        // The clock reads now by reference, so assigning to it moves the time without any waiting.
        root.services().wallClock = [&now] { return now; };
        showFolders(root, {{"A", {"a.jpg"}}});
        root.leftPanel()->tate_slider->setValue(1);
        root.make_cut_img();
        QVERIFY(root.is_loop_check_start);
        QCOMPARE(root.clock().pending("move_end_chec"), 1);
        root.make_cut_img();  // a second fast render arms nothing more
        QCOMPARE(root.clock().pending("move_end_chec"), 1);

        struct Step {
            // A clock reading counted from the fast renders at 0, not an addition to the previous
            // step.
            double later;
            bool mouse, key, popup, ends;
        };
        const Step steps[] = {
            {0.2, false, false, false, false},  // exactly 0.2 s: not yet
            {0.25, true, false, false, false},  // a button held still
            {0.25, false, true, false, false},  // a key held
            {0.25, false, false, true, false},  // a popup open
            {0.25, false, false, false, true},
        };
        // The steps share one movement: each of the first four must leave it running with its
        // check armed, so the row that ends it has to stay last.
        for (const Step& s : steps) {
            now = s.later;
            root.is_mouth_down = s.mouse;
            root.is_key_down = s.key;
            if (s.popup)
                root.LoadingPopup.put(new LoadingPopup(&root)), root.LoadingPopup.get()->open();
            root.clock().unschedule("make_cut_img");
            // Called directly, although a check is already pending. The count staying at 1 shows
            // that arming again does not pile up a second one.
            root.move_end_chec();
            // Taken down before the next step, which would otherwise still find a popup open and
            // never end the movement.
            if (s.popup)
                root.LoadingPopup.dismissAndClear();
            QCOMPARE(root.is_moving, !s.ends);
            QCOMPARE(root.clock().pending("make_cut_img"), s.ends ? 1 : 0);
            QCOMPARE(root.clock().pending("move_end_chec"), s.ends ? 0 : 1);
        }
        QVERIFY(!root.is_loop_check_start);
        root.make_cut_img();  // the full render does not arm a new check
        QCOMPARE(root.clock().pending("move_end_chec"), 0);
    }
};

// The test class is defined in this .cpp, so its moc output has to be included after it; without
// that the slots could not be found and run.
QTEST_MAIN(AdjustmentTest)
#include "adjustment_qtest.moc"
