// Each option handler of the left panel: what it writes to the application object and the options
// record, whether it rebuilds, and the popups two of them open.
#include <QSignalSpy>
#include <QtTest>

#include <mutex>

#include "shell/app_object.h"
#include "shell/widget_visibility.h"
#include "support/test_support.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/option_popups.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

using namespace kadrello;
using namespace kadrello::window;

namespace {

// The text output_dir_print goes back to both when the box is unticked and when the folder chooser
// is cancelled, so both paths are compared with this one constant.
const QString kDefaultPrint = QStringLiteral("出力場所指定無し：【デフォルト】原稿データフォルダ内");


}  // namespace

// Every test slot builds its own WindowFixture, and the resolution test builds one per case, so
// options, counters and popups do not carry over. The pattern is to set the record or application
// object, rebuild with on_mode, settle so that the deferred initialisers open the gate, then work
// a control and compare root.generation, which grows with a rebuild.
class OptionsTest : public QObject {
    Q_OBJECT

private slots:
    // The folder is put by hand into the state left by a faceless photograph: a1.jpg sits in
    // noface_files and only a2.jpg in files. Ticking the box must empty the first list and give
    // back a1.jpg, a2.jpg, with the returned photograph in its old place and not at the end.
    void forceTrimBringsBackThePhotographsWithoutAFace()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        test::loadFolder(root, "A", {"a1.jpg", "a2.jpg"});
        root.dir_info["A"].files = {"a2.jpg"};
        root.noface_files["A"] = {"a1.jpg"};
        root.on_mode();
        // Without this wait the start counter would still be below 3 and the tick would be ignored
        // by the gated handler.
        test::WindowFixture::settle();
        const std::uint64_t before = root.generation;
        root.leftPanel()->force_trim_check->setChecked(true);
        QCOMPARE(fixture.app().force_trim_check_state(), QStringLiteral("down"));
        QCOMPARE(root.dir_info["A"].files, (std::vector<std::string>{"a1.jpg", "a2.jpg"}));
        QVERIFY(root.noface_files["A"].empty());
        QVERIFY(root.generation > before);
    }

    void labelButtonsToggleTheStateEvenWhileTheGateIsShut()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        shell::TestBoxLayoutApp& app = fixture.app();
        test::loadFolder(root, "A", {"a1.jpg", "a2.jpg"});
        root.dir_info["A"].files = {"a2.jpg"};
        root.on_mode();  // the gate is shut until the next tick
        // Taken after on_mode, so that the rebuild just requested is not mistaken for one caused
        // by the clicks.
        const std::uint64_t before = root.generation;
        WidgetLeft2* panel = root.leftPanel();
        // A label click writes the state to the application object itself, and the check box then
        // follows that state. This is why the state can change here although the box's own handler
        // is still inert.
        QTest::mouseClick(panel->force_trim, Qt::LeftButton);
        QTest::mouseClick(panel->delbg, Qt::LeftButton);
        QTest::mouseClick(panel->color_space, Qt::LeftButton);
        QCOMPARE(app.force_trim_check_state(), QStringLiteral("down"));
        QCOMPARE(app.delbg_check_state(), QStringLiteral("down"));
        QCOMPARE(app.color_space_check_state(), QStringLiteral("down"));
        QCOMPARE(panel->force_trim_check->state(), QStringLiteral("down"));  // the box follows
        QCOMPARE(root.generation, before);  // the gated box handlers did nothing
        QCOMPARE(root.dir_info["A"].files, std::vector<std::string>{"a2.jpg"});
        test::WindowFixture::settle();
        // The colour profile only stores its state; the background change rebuilds.
        const std::uint64_t open = root.generation;
        // With the gate open, this second click takes the state from down back to normal and
        // leaves the generation as it was.
        QTest::mouseClick(root.leftPanel()->color_space, Qt::LeftButton);
        QCOMPARE(app.color_space_check_state(), QStringLiteral("normal"));
        QCOMPARE(root.generation, open);
        QTest::mouseClick(root.leftPanel()->delbg, Qt::LeftButton);
        QCOMPARE(app.delbg_check_state(), QStringLiteral("normal"));
        QVERIFY(root.generation > open);
    }

    void backgroundChoicesAreStoredAndRebuild()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        // Background replacement is switched on before the rebuild, so the panel under test is
        // built with it already active.
        fixture.app().set_delbg_check_state("down");
        root.on_mode();
        test::WindowFixture::settle();
        std::uint64_t before = root.generation;
        root.leftPanel()->kyoudo->setText("ﾆｼﾞﾐ除去強");
        QCOMPARE(fixture.app().current_kyoudo(), QStringLiteral("ﾆｼﾞﾐ除去強"));
        QVERIFY(root.generation > before);
        before = root.generation;
        const QString other = fixture.app().back_list_kivy().last();
        // The strength change above has rebuilt the screen, so the panel is fetched again; a
        // pointer kept from before would belong to the replaced one.
        root.leftPanel()->back_color->setText(other);
        QCOMPARE(fixture.app().current_back(), other);
        QVERIFY(root.generation > before);
        QVERIFY(root.leftPanel()->back_color->isEnabled());
    }

    void theOutputFolderIsChosenAndACancelForgetsIt()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        shell::TestBoxLayoutApp& app = fixture.app();
        test::ServiceLog& services = fixture.services();
        // The scripted answer must be in place before the tick, because the tick leads to the
        // chooser without further input.
        services.chooserAnswer = "/srv/出力";
        root.leftPanel()->output_dir_check->setChecked(true);
        // The prompt is already shown when setChecked returns, while the chooser is asked later
        // from the event loop; hence the plain comparison here and the polling one below.
        QCOMPARE(app.output_dir_print(), QStringLiteral("出力場所を選択してください"));
        QTRY_COMPARE(services.chooserTitles.size(), std::size_t{1});
        QCOMPARE(services.chooserTitles.front(), QStringLiteral("出力場所を選択してください"));
        QCOMPARE(app.output_dir, QStringLiteral("/srv/出力"));
        QCOMPARE(app.output_dir_print(), QStringLiteral("出力場所指定：【/srv/出力】"));
        QCOMPARE(app.output_dir_state(), QStringLiteral("down"));
        // The optional must hold false; an empty one would fail this comparison.
        QCOMPARE(root.change_running, std::optional<bool>(false));
        QTRY_VERIFY(!root.select_dir_popup);

        root.leftPanel()->output_dir_check->setChecked(false);  // untick: default text, root kept
        QCOMPARE(app.output_dir_print(), kDefaultPrint);
        QCOMPARE(app.output_dir, QStringLiteral("/srv/出力"));

        services.chooserAnswer.clear();  // ticking again and cancelling
        // The empty answer plays the cancel. The label click ticks the box, the chooser opens a
        // second time, and the cancel then unticks the box and clears the folder that unticking
        // alone had kept.
        QTest::mouseClick(root.leftPanel()->output_dir, Qt::LeftButton);
        QTRY_COMPARE(services.chooserTitles.size(), std::size_t{2});
        QCOMPARE(app.output_dir_state(), QStringLiteral("normal"));
        QCOMPARE(root.leftPanel()->output_dir_check->state(), QStringLiteral("normal"));
        QCOMPARE(app.output_dir, QString());
        QCOMPARE(app.output_dir_print(), kDefaultPrint);
        QCOMPARE(root.change_running, std::optional<bool>(false));
    }

    void printOptionsOfASheetAndPlacingOnly()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        // Takes the first entry whose is_kihon is not 1, which is a sheet, and selects it before
        // the rebuild so that the panel starts with it.
        for (const auto& entry : root.trimingList())
            if (entry->is_kihon != 1) {
                root.cut_param->output = entry->name;
                break;
            }
        root.cut_param->ai_select = "AI証明(1枚)";
        root.ai_notice_show = 1;
        root.cut_param->qr_select = "QR有り";
        root.on_mode();
        test::WindowFixture::settle();
        WidgetLeft2* panel = root.leftPanel();
        QCOMPARE(panel->ai_select->text(), QStringLiteral("AI証明(1枚)"));
        QTest::mouseClick(panel->print_file_name, Qt::LeftButton);  // the label button toggles its box
        QCOMPARE(panel->check1->state(), QStringLiteral("normal"));
        QVERIFY(!root.cut_param->fuku_chk1);
        // Ticking check3 puts both the AI and the QR choice back to none, and with no AI choice
        // the one-photo button is fully visible again.
        panel->check3->setChecked(true);
        QVERIFY(root.cut_param->fuku_chk3);
        QCOMPARE(root.cut_param->ai_select, std::string("AIセレクト無し"));
        QCOMPARE(root.cut_param->qr_select, std::string("QR無し"));
        QCOMPARE(shell::widgetOpacity(panel->saveBtn_one), 1.0);
        // A choice other than the default is set while the box is ticked, so a reset caused by
        // unticking would show.
        panel->ai_select->setText("AI笑顔(2枚)");
        panel->check3->setChecked(false);  // unticking changes neither spinner
        QCOMPARE(panel->ai_select->text(), QStringLiteral("AI笑顔(2枚)"));
    }

    // The caption boxes change what the sheet page shows: a tick loads the page again with it.
    void aPrintBoxReloadsTheSheetPage()
    {
        // The mutex and the list are declared before the fixture and so destroyed after it; the
        // loader below holds references to both and may be called as long as the fixture lives.
        std::mutex requestsMutex;
        std::vector<bool> printedNames;  // printNames of each page load, in order
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        root.services().loadSheetPage = [&](const preview::SheetPageRequest& r) {
            {
                // The lock covers just the push_back, because loads() reads the same list from the
                // test's side.
                std::lock_guard lock(requestsMutex);
                printedNames.push_back(r.printNames);
            }
            preview::SheetPageResult result;
            // The request's generation is handed back, tying the page to the rebuild that asked
            // for it.
            result.generation = r.generation;
            result.aspect = {r.entry->w, r.entry->h};
            result.page = cv::Mat(800, 561, CV_8UC3, cv::Scalar(255, 0, 0));
            return result;
        };
        for (const auto& entry : root.trimingList())
            if (entry->is_kihon != 1) {
                root.cut_param->output = entry->name;
                break;
            }
        test::loadFolder(root, "A", {"a1.jpg"});
        root.on_mode();
        QTRY_VERIFY(root.startOkCnt >= 3 && root.loadFukusuImgs_finish_flag);
        const auto loads = [&] {
            // Returns a copy made under the lock, so the caller can look at it while another load
            // adds to the list.
            std::lock_guard lock(requestsMutex);
            return printedNames;
        };
        const std::size_t before = loads().size();
        QVERIFY(before >= 1);
        // The opposite of the present value, since setChecked with the same value would change
        // nothing and start no load.
        const bool ticked = !root.cut_param->fuku_chk1;
        root.leftPanel()->check1->setChecked(ticked);
        QTRY_COMPARE(loads().size(), before + 1);
        QCOMPARE(loads().back(), ticked);
        // Lets the reload finish before the fixture is torn down.
        QTRY_VERIFY(root.loadFukusuImgs_finish_flag);
    }

    void theResolutionMovesTheQualityOnlyWhenTheOperatorChoosesIt()
    {
        struct Case {
            // While this is 1, the next dpi text counts as the program filling in the spinner and
            // not as a choice.
            int starting;
            const char* chosen;
            double quality;
            int startingAfter;
            const char* stored;
        };
        // With starting at 1, 600dpi is stored but the quality stays 2500 and the flag drops to 0;
        // with 0 the same text moves the quality to 3000. The pixel entry is not stored, so the
        // record keeps 350dpi, and it does not use up the flag either: 1 stays 1.
        for (const Case c : {Case{1, "600dpi", 2500, 0, "600dpi"}, Case{0, "600dpi", 3000, 0, "600dpi"},
                             Case{0, "300dpi", 2500, 0, "300dpi"}, Case{0, "ピクセル指定", 2500, 0, "350dpi"},
                             Case{1, "ピクセル指定", 2500, 1, "350dpi"}}) {
            test::WindowFixture fixture;
            RootWidget& root = fixture.start();
            root.cut_param->dpi_setting = "350dpi";
            fixture.app().starting = c.starting;
            // The placeholder makes the following setText a real change even if the spinner
            // already shows the chosen text. Signals are blocked meanwhile, or the placeholder
            // itself would reach the handler and use up the starting flag.
            root.leftPanel()->dpi_setting->blockSignals(true);
            root.leftPanel()->dpi_setting->setText("-");
            root.leftPanel()->dpi_setting->blockSignals(false);
            root.leftPanel()->dpi_setting->setText(c.chosen);
            QCOMPARE(root.leftPanel()->speed_slider->value(), c.quality);
            QCOMPARE(fixture.app().starting, c.startingAfter);
            QCOMPARE(root.cut_param->dpi_setting, std::string(c.stored));
        }
    }

    void theAutomaticChoiceHidesTheOnePhotoCutAndNoticesOnce()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        WidgetLeft2* panel = root.leftPanel();
        panel->ai_select->setText("AI証明(2枚)");
        QCOMPARE(root.cut_param->ai_select, std::string("AI証明(2枚)"));
        QVERIFY(!panel->saveBtn_one->isEnabled());
        QCOMPARE(shell::widgetOpacity(panel->saveBtn_one), 0.0);
        auto* notice = qobject_cast<Ai_kakunin_popup*>(root.noticePopup.data());
        QVERIFY(notice && notice->isOpen());
        // Escape must not dismiss the notice; it is answered with one of its buttons, here the one
        // that also selects QR.
        QTest::keyClick(notice, Qt::Key_Escape);
        QVERIFY(notice->isOpen());
        QTest::mouseClick(notice->withQr, Qt::LeftButton);
        QCOMPARE(panel->qr_select->text(), QStringLiteral("QR有り"));
        QCOMPARE(root.cut_param->qr_select, std::string("QR有り"));
        // The popup goes away through the event loop, so its pointer is polled until it is null.
        QTRY_VERIFY(!root.noticePopup);
        panel->ai_select->setText("AIセレクト無し");
        QVERIFY(panel->saveBtn_one->isEnabled());
        QVERIFY(!root.noticePopup);  // never again
        // The state survives a rebuild: restoring the spinner runs the handler again.
        panel->ai_select->setText("AI笑顔(1枚)");
        root.on_mode();
        test::WindowFixture::settle();
        QVERIFY(!root.leftPanel()->saveBtn_one->isEnabled());
        // The houkou_select spinner writes to the record's seido_select field, despite the
        // different names.
        root.leftPanel()->houkou_select->setText("上下判定無し");
        QCOMPARE(root.cut_param->seido_select, std::string("上下判定無し"));
    }
};

// QTEST_MAIN supplies main and runs the private slots. As the class is declared in this source
// file, its moc output has to be included after it.
QTEST_MAIN(OptionsTest)
#include "options_qtest.moc"
