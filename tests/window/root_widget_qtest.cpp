// The window on the offscreen platform: the frame and its sizes, every control of the panels with its
// id, text and values, with and without a folder, for a basic size and for a sheet; the deferred
// initialisers behind the start counter; and the settings-failure popups.
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>

#include "shell/app_object.h"
#include "shell/widget_visibility.h"
#include "window/sizes/settings_popups.h"
#include "support/test_support.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

namespace fs = std::filesystem;
using namespace kadrello;
using namespace kadrello::window;

namespace {

// Loads a folder into the window the way a drop leaves it, and rebuilds.
void showFolder(RootWidget& root, const std::string& label, std::vector<std::string> files)
{
    // The file list is moved, so a caller can't use it again. The rebuild that follows leaves the
    // deferred initialisers pending: a test that reads what they set, such as slider values, must
    // call settle() first.
    test::loadFolder(root, label, std::move(files));
    root.on_mode();
}

// Returns the caption of a control by trying each known type in turn. A null pointer or a widget
// of another type gives an empty string, because qobject_cast of null is null, so a caller
// expecting an empty text must check first that the control exists.
QString text(QWidget* widget)
{
    if (auto* spinner = qobject_cast<TextSpinner*>(widget))
        return spinner->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* labelButton = qobject_cast<LabelButton*>(widget))
        return labelButton->text();
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text();
    return {};
}

}  // namespace

// Each test builds its own WindowFixture, so no settings or window state passes from one to the
// next and they can run in any order. What must be in place at start-up, such as the options file,
// is written between making the fixture and calling start().
class RootWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void theFrameSplitsTheWindowAndFollowsItsHeight()
    {
        struct Case {
            int w, h;
            QRect strip, left, right;
            int padding, menuFont;
        };
        // The strip takes a tenth of the height and the left box a third of the width, rounded.
        // For 800 × 533 that is 53 and 267, leaving 480 below the strip and 533 to the right.
        // Padding and font shrink by two thirds: 20 becomes 13.3, so 13, and 28 becomes 18.7, so
        // 19.
        for (const Case c : {Case{1200, 800, {0, 0, 1200, 80}, {0, 80, 400, 720}, {400, 80, 800, 720}, 20, 28},
                             Case{800, 533, {0, 0, 800, 53}, {0, 53, 267, 480}, {267, 53, 533, 480}, 13, 19}}) {
            test::WindowFixture fixture(c.w, c.h);
            RootWidget& root = fixture.start();
            QCOMPARE(root.size(), QSize(c.w, c.h));
            QCOMPARE(root.mbox->geometry(), c.strip);
            QCOMPARE(root.leftbox->geometry(), c.left);
            QCOMPARE(root.rightbox->geometry(), c.right);
            QCOMPARE(root.leftbox->layout()->contentsMargins().left(), c.padding);
            QCOMPARE(root.menuButton->font().pixelSize(), c.menuFont);
            // The menu button begins exactly where the logo ends, so both checks use the same
            // share of the width: 266 at 1200 wide, and 177.3, so 177, at 800.
            QCOMPARE(root.menuButton->geometry().x(), qRound(c.w * 266.0 / 1200));
            QCOMPARE(root.mbox->findChild<QWidget*>("logo")->width(), qRound(c.w * 266.0 / 1200));
        }
    }

    void theFirstStartBuildsTheScreenWithoutAFolder()
    {
        test::WindowFixture fixture;
        // Capturing has to begin before start(), because the first line looked for below is
        // printed while the window is being constructed.
        test::StdoutCapture output;
        RootWidget& root = fixture.start();
        const std::string printed = output.finish();
        QCOMPARE(root.mode(), 2);
        // QVERIFY leaves the test when it fails, which keeps the dereferences below from reaching
        // an empty cut_param.
        QVERIFY(root.cut_param);
        QCOMPARE(root.cut_param->output, root.trimingList()[1]->name);
        // Without a folder the counter ends at 3; with one it ends at 4, as the tests that show a
        // folder check.
        QCOMPARE(root.startOkCnt, 3);
        // The initialisers ran in their order, on the tick after the rebuild.
        std::size_t at = 0;
        // Each search begins where the previous line was found, so a line printed too early fails
        // the test, while other output in between is allowed. The added newline makes the text
        // match only at the end of a printed line.
        for (const char* line : {"RootWidget __init__", "on_mode 2", "setFirstVal", "setOutputsize_and_photo_num",
                                 "set_slider", "set_qr_and_ai"}) {
            at = printed.find(std::string(line) + "\n", at);
            QVERIFY2(at != std::string::npos, line);
        }
        QVERIFY(printed.find("fuku_chk_set") == std::string::npos);
        QCOMPARE(root.menuButton->backgroundColour(), QStringLiteral("#E83818"));
        QCOMPARE(root.menuButton->textColour(), QStringLiteral("#FFFFFF"));
        // The right side has two panel types: this one while no folder is shown, and WidgetRight1
        // once there are photographs to preview.
        QVERIFY(qobject_cast<WidgetRight2_NG*>(root.rightPanel()));
        QCOMPARE(root.rightId<QLabel>("altmess")->text(), QStringLiteral(" "));
        QCOMPARE(root.rightId<Label_DROP>("dropmess")->opacity(), 0.3);
        QCOMPARE(text(root.leftId("img_no")), QStringLiteral("----/----"));
        QVERIFY(root.leftId("chosei_text") && !root.leftId("chosei_text2") && !root.leftId("box6"));
    }

    void everyControlOfTheLeftPanelHasItsTextAndValues()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        struct Expected {
            const char* id;
            const char* text;
        };
        // The first row must name Expected, since the element type of the list is deduced from it;
        // the rows after it can then be plain braces.
        for (const Expected e : {Expected{"manual_link", ">>マニュアルページ表示<<"}, {"setting_set", "基本設定"},
                                 {"dpi_setting", "300dpi"}, {"outputsize", ""}, {"photo_num", "1枚/人"},
                                 {"ai_select", "AIセレクト無し"}, {"qr_select", "QR無し"}, {"houkou_select", "上下判定通常"},
                                 {"delbg", "簡易背景変更"}, {"force_trim", "顔がみつからない画像もトリミングする"},
                                 {"color_space", "埋め込まれたカラープロファイル情報を引き継ぐ"},
                                 {"output_dir", "出力場所指定無し：【デフォルト】原稿データフォルダ内"},
                                 {"chosei_text", "----位置微調整----"}, {"reset_btn", "調整ﾘｾｯﾄ"},
                                 {"set_all", "▲この写真の位置設定を全ての写真に反映▲"}, {"dir_list", "-----"},
                                 {"saveBtn_one", "表示している1枚だけ切り抜き"}, {"saveBtn", "全て切り抜き"}}) {
            QWidget* control = root.leftId(e.id);
            // Checked before the text is read, because text() would turn a missing control into an
            // empty string and the failure would no longer name the id.
            QVERIFY2(control, e.id);
            // The caption of this selector depends on the loaded size list, so the empty text in
            // its row is not compared; the chosen output is used instead.
            if (std::string(e.id) == "outputsize")
                QCOMPARE(text(control), QString::fromStdString(root.cut_param->output));
            else
                QCOMPARE(text(control), QString::fromUtf8(e.text));
        }
        WidgetLeft2* panel = root.leftPanel();
        QCOMPARE(panel->ai_select->values().size(), 6);
        QCOMPARE(panel->houkou_select->values(), QStringList({"上下判定無し", "上下判定通常", "上下判定慎重"}));
        QCOMPARE(panel->kyoudo->values(), shell::fringeRemovalStrengths());
        QCOMPARE(panel->setting_set->values(), fixture.app().setting_dirs);
        QCOMPARE(panel->dpi_setting->values(), QStringList({"300dpi", "600dpi"}));
        // The built-in size is in no entry of the selector, yet the end of the selector still
        // matches the end of the size list. A size appended to the list is therefore expected to
        // show up last.
        QVERIFY(!panel->outputsize->values().contains(QString::fromUtf8(sizes::kBuiltinSizeName)));
        QCOMPARE(panel->outputsize->values().last(), QString::fromStdString(root.trimingList().back()->name));
        for (TextSpinner* spinner : panel->styledSpinners())
            QCOMPARE(spinner->optionClass(), QStringLiteral("MySpinnerOptions"));
        // The loop above would pass on an empty list, so the count is what proves that the
        // spinners were really checked. It has to change when a styled spinner is added or
        // removed.
        QCOMPARE(panel->styledSpinners().size(), 10);

        struct Slider {
            RealSlider* slider;
            const char* key;
            double min, max, step, value;
        };
        // Columns are minimum, maximum, step and starting value. The speed slider has just three
        // positions, 2000, 2500 and 3000, and starts on the middle one. QCOMPARE allows doubles a
        // relative tolerance, which vanishes at zero, so the sliders that start at 0 must hold
        // exactly 0.
        for (const Slider s : {Slider{panel->tate_slider, "tate", -20, 20, 0.05, 0},
                               {panel->yoko_slider, "yoko", -20, 20, 0.05, 0},
                               {panel->kaiten_slider, "kaiten", -400, 400, 0.2, 0},
                               {panel->daisyou_slider, "daisyou", -400, 400, 0.2, 0},
                               {panel->sharp_slider, "sharp", 0, 0.25, 0.01, 0.1},
                               {panel->speed_slider, "speed", 2000, 3000, 500, 2500}}) {
            QCOMPARE(s.slider->key, QString::fromLatin1(s.key));
            QCOMPARE(s.slider->min(), s.min);
            QCOMPARE(s.slider->max(), s.max);
            QCOMPARE(s.slider->step(), s.step);
            QCOMPARE(s.slider->value(), s.value);
        }
        // Background controls are hidden while the background change is off.
        QVERIFY(!panel->back_color->isEnabled() && shell::widgetOpacity(panel->back_color) == 0.0);
        QVERIFY(!panel->kyoudo->isEnabled());
        // At 680 units every fixed size equals its numerator.
        QCOMPARE(panel->height(), 680);
        QCOMPARE(panel->manual_link->height(), 27);
        QCOMPARE(panel->adjustbox->height(), 166);
        QCOMPARE(panel->img_no->height(), 20);
        QCOMPARE(panel->ai_select->width(), 140);
        QCOMPARE(panel->qr_select->width(), 100);
    }

    void aShownFolderOfABasicSizeGetsThePreviewPanelAndTheRecordOnTheSliders()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        // The record is filed under the name of the output size, with its values in the order
        // tate, yoko, kaiten, daisyou. It has to be stored before the folder is shown, so that the
        // rebuild finds it and 1.5, -2, 10.2 and 4 reach the sliders.
        root.default_val = PhotoParams{};
        (*root.default_val)[root.cut_param->output] = {1.5, -2, 10.2, 4};
        showFolder(root, "A", {"a1.jpg", "a2.jpg"});
        // Directly after the rebuild the counter stands at 1. The rest of the initialisation needs
        // the event loop, which settle() turns, so the sliders are read only after the counter has
        // reached 4.
        QCOMPARE(root.startOkCnt, 1);
        test::WindowFixture::settle();
        QCOMPARE(root.startOkCnt, 4);
        WidgetLeft2* panel = root.leftPanel();
        QCOMPARE(panel->tate_slider->value(), 1.5);
        QCOMPARE(panel->yoko_slider->value(), -2.0);
        QCOMPARE(panel->kaiten_slider->value(), 10.2);
        QCOMPARE(panel->daisyou_slider->value(), 4.0);
        QCOMPARE(text(panel->img_no), QStringLiteral("1/2"));
        QVERIFY(!root.leftId("chosei_text2") && !root.leftId("box6") && root.leftId("box1"));
        auto* preview = qobject_cast<WidgetRight1*>(root.rightPanel());
        QVERIFY(preview);
        for (const char* id : {"btn1", "btn2", "btn3", "btn4", "btn6", "btn7", "btn8", "btn9"})
            QVERIFY2(root.rightId<NBUTTON>(id), id);
        // The pad is numbered 1 to 9 with no button at 5, so asking for that id must give null.
        QVERIFY(!root.rightId("btn5"));
        QCOMPARE(root.rightId<NBUTTON>("btn7")->no, QStringLiteral("7"));
        QCOMPARE(preview->altmess->text(), QStringLiteral("Altキーでガイドの表示切替が出来ます"));
        QCOMPARE(preview->cutImg->source(), QStringLiteral("loading.gif"));
        QCOMPARE(preview->imageSizeHint(), 0.3);
        // Pad positions: centres in an 800 × 720 panel, y from the top.
        QCOMPARE(QRectF(preview->btn7->geometry()).center(), QPointF(76.5, 45.5));
        QCOMPARE(QRectF(preview->btn6->geometry()).center(), QPointF(700, 360));
        // With a width of 73 the button starts at x = 40 and its centre is 76.5. The centre is
        // taken from a QRectF above to keep that half pixel; the integer QRect::center() would
        // give 76.
        QCOMPARE(preview->btn7->width(), 73);
        QCOMPARE(preview->btn8->width(), 50);
    }

    void aSheetKeepsOnlyThePrintOptionsAndDropsThePad()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        // Picks the first size that is not a basic one, whichever the default settings contain, so
        // the test does not depend on a sheet's name. The check after it must stay ahead of the
        // dereference.
        const auto sheet = std::find_if(root.trimingList().begin(), root.trimingList().end(),
                                        [](const auto& e) { return e->is_kihon != 1; });
        QVERIFY(sheet != root.trimingList().end());
        root.cut_param->output = (*sheet)->name;
        // Cleared so that the rebuild has to choose the number itself. It is expected to pick the
        // full sheet: with four entries in plist the text becomes "4枚/人", and the selector offers
        // four values.
        root.cut_param->photo_num = std::nullopt;
        root.cut_param->fuku_chk2 = false;
        showFolder(root, "A", {"a1.jpg", "a2.jpg", "a3.jpg"});
        test::WindowFixture::settle();
        QVERIFY(!root.kihon);
        QCOMPARE(root.startOkCnt, 4);
        const int slotCount = static_cast<int>((*sheet)->plist.size());
        QCOMPARE(root.cut_param->photo_num, std::optional(std::to_string(slotCount) + "枚/人"));
        QCOMPARE(root.leftPanel()->photo_num->values().size(), slotCount);
        // A sheet swaps the adjustment controls for chosei_text2 and box6, so lookups of the
        // basic-size ids must give null. Code that reads these controls has to allow for that.
        for (const char* gone : {"chosei_text", "box1", "box2", "box3", "box4", "box5"})
            QVERIFY2(!root.leftId(gone), gone);
        QVERIFY(root.leftId("chosei_text2") && root.leftId("box6"));
        QCOMPARE(root.leftPanel()->check1->state(), QStringLiteral("down"));
        QCOMPARE(root.leftPanel()->check2->state(), QStringLiteral("normal"));
        QCOMPARE(root.leftPanel()->check3->state(), QStringLiteral("normal"));
        auto* preview = qobject_cast<WidgetRight1*>(root.rightPanel());
        // The pad buttons are not merely hidden for a sheet: their pointers stay null, so the
        // preview panel may not use them without a check.
        QVERIFY(preview && !preview->btn1 && !preview->btn9);
        QCOMPARE(preview->altmess->text(), QStringLiteral("プレビューではQRプレートの文字は反映されません。"));
        QCOMPARE(preview->imageBoxHeight(), 0.9);
        QCOMPARE(fixture.app().bgcolor(), QList<double>({0.85, 0.85, 0.85}));
    }

    void controlsFollowTheApplicationObject()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        shell::TestBoxLayoutApp& app = fixture.app();
        WidgetLeft2* panel = root.leftPanel();
        // The setters of the application object must reach controls that already exist, so nothing
        // is rebuilt between this call and the checks that follow, up to the background colour.
        app.set_force_trim_check_state("down");
        QCOMPARE(panel->force_trim_check->state(), QStringLiteral("down"));
        app.set_output_dir_print("出力場所指定：【/out】");
        QCOMPARE(panel->output_dir->text(), QStringLiteral("出力場所指定：【/out】"));
        app.set_dir_list_kivy({"../B", "A"});
        app.set_current_dtxt("A");
        QCOMPARE(panel->dir_list->values(), QStringList({"../B", "A"}));
        QCOMPARE(panel->dir_list->text(), QStringLiteral("A"));
        app.set_bgcolor({0.5, 0.25, 1.0});
        // The three channels differ, so a mix-up of their order would show.
        QCOMPARE(root.rightbox->palette().color(QPalette::Window), QColor::fromRgbF(0.5, 0.25, 1.0));
        app.set_delbg_check_state("down");
        // The background switch is checked after a rebuild. The rebuild makes the panel anew, so
        // the checks ask root for it again instead of using the pointer taken earlier.
        root.on_mode();
        QVERIFY(root.leftPanel()->back_color->isEnabled());
        QCOMPARE(shell::widgetOpacity(root.leftPanel()->kyoudo), 1.0);
    }

    void aRestoredRecordIsAdoptedAndItsVanishedOutputReplaced()
    {
        test::WindowFixture fixture;
        // The options file must be complete on disk before start(), which restores the record from
        // it.
        shell::OrderedJson saved = {{"param", shell::OrderedJson::object()},
                                    {"setting", {{"current_setting", "基本設定"}}}};
        saved["param"] = {{"output", "no such size"}, {"param", shell::OrderedJson::object()},
                          {"ai_select", "AI証明(1枚)"}, {"dpi_setting", "600dpi"}, {"qr_select", "QR有り"}};
        saved["cut_default_val"] = {{"x", {{"tate", 1}, {"yoko", 2}, {"kaiten", 3}, {"daisyou", 4}}}};
        shell::writeOptionsFile(fixture.settings() / ".setting", saved);
        RootWidget& root = fixture.start();
        // The saved output names no existing size, so the second entry of the size list takes its
        // place, the same one a first start chooses. The other saved choices survive the
        // replacement, as the dpi and QR checks below show.
        QCOMPARE(root.cut_param->output, root.trimingList()[1]->name);
        // The restored selection "AI証明(1枚)" gives 1 here.
        QCOMPARE(root.ai_notice_show, std::optional(1));
        QVERIFY(root.default_val && root.default_val->contains("x"));
        QCOMPARE(root.leftPanel()->dpi_setting->text(), QStringLiteral("600dpi"));
        QCOMPARE(root.leftPanel()->qr_select->text(), QStringLiteral("QR有り"));
    }

    void theStateTheConstructorMakes()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        QCOMPARE(root.showImg_w, 600);
        QCOMPARE(root.showImg_h, 800);
        // The table numbers the printable ASCII characters from '!' to '~' in order, skipping 'A'
        // and 'Q': 94 characters less 2 make 92. '?' is 63 - 33 = 30; 'B' is 66 - 33 less one
        // skipped, 32; 'R' is 82 - 33 less two, 47; '~' is 126 - 33 less two, 91.
        QCOMPARE(root.taiouList.size(), std::size_t{92});
        QCOMPARE(root.taiouList.at('!'), 0);
        QCOMPARE(root.taiouList.at('?'), 30);
        QCOMPARE(root.taiouList.at('B'), 32);
        QCOMPARE(root.taiouList.at('R'), 47);
        QCOMPARE(root.taiouList.at('\\'), 57);
        QCOMPARE(root.taiouList.at('~'), 91);
        QVERIFY(!root.taiouList.count('A') && !root.taiouList.count('Q'));
        QVERIFY(root.keyboardBound);
        QCOMPARE(root.speedval, std::optional<std::int64_t>(2500));
    }

    void aFailedSizeLoadShowsItsBlockingPopupAndBuildsNothing_data()
    {
        // The test of the same name runs once for each row below. breakage selects the damage done
        // before the start, and each row must stream its values in the order of these columns.
        QTest::addColumn<QString>("breakage");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("messageEnd");
        QTest::addColumn<bool>("folderOpened");
        QTest::addColumn<bool>("reported");
        QTest::newRow("size table") << "table" << "CSVを読み込めませんでした。内容に誤りがあります。"
                                    << "。修正してください。\n\n又は「トリミング設定」フォルダを設定フォルダから消して再起動するとデフォルトの状態に戻ります"
                                    << true << false;
        QTest::newRow("resolution list") << "dpi" << "dpi設定を読み込めませんでした。内容に誤りがあります。"
                                         << "。修正してください。" << true << false;
        // A message that is a sentence of its own is not given a second full stop.
        QTest::newRow("resolution list without a line") << "dpi empty" << "dpi設定を読み込めませんでした。内容に誤りがあります。"
                                                        << "dpi設定を読み込めませんでした。解像度が1行もありません。修正してください。"
                                                        << true << false;
        QTest::newRow("resolution list not text") << "dpi bytes" << "dpi設定を読み込めませんでした。内容に誤りがあります。"
                                                  << "dpi設定を読み込めませんでした。修正してください。" << true << false;
        // This row alone expects an error report and no opened settings folder; the others open
        // the folder so that the faulty file can be corrected.
        QTest::newRow("manual size") << "manual" << "想定外のエラーがおこりました"
                                     << "一旦アプリを終了して、再度起動してみてください" << false << true;
    }

    void aFailedSizeLoadShowsItsBlockingPopupAndBuildsNothing()
    {
        QFETCH(QString, breakage);
        QFETCH(QString, title);
        QFETCH(QString, messageEnd);
        QFETCH(bool, folderOpened);
        QFETCH(bool, reported);
        test::WindowFixture fixture;
        const fs::path set = fixture.settings() / "トリミング設定" / "基本設定";
        shell::OrderedJson saved = {{"param", shell::OrderedJson::object()},
                                    {"setting", {{"current_setting", "基本設定"}}}};
        if (breakage == "table")
            fs::remove(set / "多面サイズ.csv");
        // The intact list offers 300dpi and 600dpi; one that stops after the first line has to be
        // refused.
        if (breakage == "dpi")
            test::writeFile(fixture.settings() / "dpi.txt", "300dpi\n");
        if (breakage == "dpi empty")
            test::writeFile(fixture.settings() / "dpi.txt", "\n");
        // The byte 0xFF never occurs in UTF-8, so the file cannot be read as text.
        if (breakage == "dpi bytes")
            test::writeFile(fixture.settings() / "dpi.txt", "\xff\n");
        if (breakage == "manual")
            saved["setting"]["current_setting"] = "手動設定";
        // Written after all the branches, because the manual row changes the saved setting itself,
        // while the others damage files beside it.
        shell::writeOptionsFile(fixture.settings() / ".setting", saved);

        test::StdoutCapture output;
        RootWidget& root = fixture.start();
        const std::string printed = output.finish();
        // A failed load must leave nothing half built: the mode stays 0, there are no panels, and
        // the cutting parameters and speed are unset.
        QCOMPARE(root.mode(), 0);
        QVERIFY(!root.leftPanel() && !root.rightPanel());
        QVERIFY(!root.cut_param && !root.speedval);
        QCOMPARE(root.menuButton->backgroundColour(), QStringLiteral("#F3BCB4"));
        auto* popup = fixture.app().window()->findChild<CantLoadSettingsPopup*>();
        QVERIFY(popup && popup->isOpen());
        QCOMPARE(popup->messLabel()->text(), title);
        QVERIFY2(popup->errormess()->text().endsWith(messageEnd), qPrintable(popup->errormess()->text()));
        QVERIFY2(!popup->errormess()->text().contains(QStringLiteral("。。")), qPrintable(popup->errormess()->text()));
        // In these two cases the message is the loader's own text followed by the fixed ending, so
        // it can be compared whole. The remaining rows are checked by their ending only.
        if (breakage == "table" || breakage == "dpi")
            QCOMPARE(popup->errormess()->text(), QString::fromStdString(root.e_mess) + messageEnd);
        QCOMPARE(!fixture.services().openedFolders.empty(), folderOpened);
        if (folderOpened)
            QCOMPARE(fixture.services().openedFolders.front(), fixture.settings());
        QCOMPARE(fixture.services().reports.size(), std::size_t(reported ? 1 : 0));
        if (reported)
            QVERIFY(fixture.services().reports.front() == std::make_pair(std::string("手動設定読み込みエラー"), true));
        // Both sides are booleans, so this fails if the line is missing in the manual row and also
        // if it appears in another one.
        QCOMPARE(printed.find("e_mode 4") != std::string::npos, breakage == "manual");

        // Neither Escape nor a click beside it closes the popup; the window still closes.
        QTest::keyClick(popup, Qt::Key_Escape);
        QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(5, 5));
        // Lets pending events run first, so that a close that was merely queued by the key or the
        // click would be noticed.
        test::WindowFixture::settle();
        QVERIFY(popup->isOpen() && popup->isVisible());
        // Saving a picture does not create missing folders, and its result is not checked, so
        // without this the screenshots could be lost silently.
        QDir().mkpath(SCREENSHOT_DIR);
        fixture.app().window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/settings-failure-%1.png").arg(breakage));
        QVERIFY(fixture.app().window()->close());
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The class is declared
// in a .cpp file, so its moc output has to be included below it.
QTEST_MAIN(RootWidgetTest)
#include "root_widget_qtest.moc"
