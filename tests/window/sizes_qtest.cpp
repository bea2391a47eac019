// The print-size controls of the window: output size and photos per person, the size-set switch with its
// failure popups, and the manual-size dialog registered and cancelled.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <filesystem>

#include "shell/app_object.h"
#include "window/sizes/manual_size_dialog.h"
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

// Drives the window's controls inside the test process by setting texts and clicking buttons, then
// compares the options in cut_param, the size list, the generation counter and the application's
// stored settings. Model values are compared straight after an input, while settle() or a QTRY
// check comes before relying on widgets that may have been replaced. Several tests plant values
// directly in the model, so that a later reset can be told from a value that was there from the
// start. The dialog helper returns null when the open popup is of another class, so callers verify
// it before use and fetch it again after each opening.
setSizeModle* openDialog(RootWidget& root)
{
    return qobject_cast<setSizeModle*>(root.LoadingPopup.get());
}

// Fills the fields by position: width, height, margin, face size, top margin. At most five values
// may be given; with fewer, the remaining fields keep their text.
void type(setSizeModle* dialog, std::initializer_list<const char*> values)
{
    TabbedTextInput* fields[] = {dialog->width_input, dialog->height_input, dialog->margin_input,
                                 dialog->face_size_input, dialog->top_margin_input};
    int i = 0;
    for (const char* value : values)
        fields[i++]->setText(QString::fromUtf8(value));
}

}  // namespace

// Qt Test runs each private slot as a test. Each builds its own fixture, so none depends on what
// an earlier one left behind.
class SizesTest : public QObject {
    Q_OBJECT

private slots:
    void anOutputChangeDropsThePhotosPerPersonChoice()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        const auto& list = root.trimingList();
        // Picks the first entry whose is_kihon is not 1; the start-up list must contain one, as
        // the result is dereferenced below.
        const auto sheet = std::find_if(list.begin(), list.end(), [](const auto& e) { return e->is_kihon != 1; });
        root.leftPanel()->outputsize->setText(QString::fromStdString((*sheet)->name));
        QCOMPARE(root.cut_param->output, (*sheet)->name);
        // The default count comes from the length of the entry's plist: four elements would give
        // "4枚/人".
        QCOMPARE(root.cut_param->photo_num, std::optional(std::to_string((*sheet)->plist.size()) + "枚/人"));
        QVERIFY(!root.kihon);
        test::WindowFixture::settle();
        // An explicit choice overrides that default.
        root.leftPanel()->photo_num->setText("1枚/人");
        QCOMPARE(root.cut_param->photo_num, std::optional<std::string>("1枚/人"));
        test::WindowFixture::settle();
        // Choosing the notrim entry must raise isOrig and nocut together, and choosing an ordinary
        // size afterwards must clear both.
        const std::string actualSize = root.sizeCatalogue.text_setting.notrim;
        root.leftPanel()->outputsize->setText(QString::fromStdString(actualSize));
        QVERIFY(root.cut_param->isOrig && root.cut_param->nocut);
        QVERIFY(root.kihon);
        test::WindowFixture::settle();
        root.leftPanel()->outputsize->setText(QString::fromStdString(list[1]->name));
        QVERIFY(!root.cut_param->isOrig && !root.cut_param->nocut);
    }

    void theSetSizeMarkerSwallowsOnePhotosPerPersonChange()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        // The marker works once: the next change of the control clears it and leaves the model's
        // count alone, so "1枚/人" survives although the control was given "2枚/人".
        root.setSizeFlag = true;
        root.leftPanel()->photo_num->setText("2枚/人");
        QVERIFY(!root.setSizeFlag);
        QCOMPARE(root.cut_param->photo_num, std::optional<std::string>("1枚/人"));
    }

    void aSizeSetSwitchSelectsItsFirstSizeAndDropsTheAdjustments()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        // Entry 3 and an adjustment are planted so that the switch has something to replace. The
        // later comparison reads the list again, so entry 1 there belongs to the new set.
        root.cut_param->output = root.trimingList()[3]->name;
        root.cut_param->param["A"]["a.jpg"]["x"] = {1, 2, 3, 4};
        root.on_mode();
        test::WindowFixture::settle();
        root.leftPanel()->setting_set->setText("マージン無し設定");
        QCOMPARE(fixture.app().current_setting(), QStringLiteral("マージン無し設定"));
        QCOMPARE(root.cut_param->output, root.trimingList()[1]->name);
        QVERIFY(root.cut_param->param.empty());
        test::WindowFixture::settle();
        QCOMPARE(root.leftPanel()->setting_set->text(), QStringLiteral("マージン無し設定"));
    }

    void aBrokenSizeSetShowsItsPopupAndStaysChosen()
    {
        test::WindowFixture fixture;
        // The set is written before the program starts, with a one-letter table that cannot be
        // read as a size list.
        fs::create_directories(fixture.settings() / "トリミング設定" / "壊れた設定");
        test::writeFile(fixture.settings() / "トリミング設定" / "壊れた設定" / "基本サイズ.csv", "x");
        RootWidget& root = fixture.start();
        const std::string output = root.cut_param->output;
        // A failed load must leave the counter and the output as they were, even though the set's
        // name does change to the broken one.
        const std::uint64_t before = root.generation;
        root.leftPanel()->setting_set->setText("壊れた設定");
        test::WindowFixture::settle();
        auto* popup = fixture.app().window()->findChild<CantLoadSettingsPopup*>();
        QVERIFY(popup && popup->isOpen());
        QCOMPARE(popup->messLabel()->text(), QStringLiteral("CSVを読み込めませんでした。内容に誤りがあります。"));
        QCOMPARE(fixture.app().current_setting(), QStringLiteral("壊れた設定"));
        QCOMPARE(root.cut_param->output, output);
        QCOMPARE(root.generation, before);
        QVERIFY(!root.e_mess.empty());
        // The fixture's services record requests to open a folder; exactly one is expected for the
        // failure.
        QCOMPARE(fixture.services().openedFolders.size(), std::size_t{1});
    }

    void aManualSizeIsTypedCheckedAndRegistered()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        const std::string before = root.cut_param->output;
        root.leftPanel()->setting_set->setText("手動設定");
        setSizeModle* dialog = openDialog(root);
        QVERIFY(dialog && dialog->isOpen());
        // Opening the dialog keeps the previous set and size in pre_setting, while the set shown
        // is already the manual one.
        QCOMPARE(root.pre_setting->current_setting, std::string("基本設定"));
        QCOMPARE(root.pre_setting->current_size, before);
        QCOMPARE(dialog->unit_spinner->text(), QStringLiteral("mm（ﾐﾘﾒｰﾄﾙ）"));
        QCOMPARE(dialog->unit_spinner->optionClass(), QStringLiteral("MySpinnerOptions"));
        for (QLabel* unit : dialog->unitLabels)
            QCOMPARE(unit->text(), QStringLiteral("mm"));
        QCOMPARE(dialog->error_text->text(), QString());
        QDir().mkpath(SCREENSHOT_DIR);
        test::WindowFixture::settle();
        fixture.app().window()->grab().save(QStringLiteral(SCREENSHOT_DIR "/manual-size-dialog.png"));

        // Refused input: the message, the dialog stays, nothing is stored.
        struct Refusal {
            const char* unit;
            std::initializer_list<const char*> values;
            const char* message;
        };
        // Each row breaks one rule: an empty width, a fraction in pixels although 35.5 lies
        // between 10 and 5000, and a comma as the decimal sign. The face-size limit of 45 in the
        // last message is the height typed in that row.
        for (const Refusal& r : {Refusal{"mm（ﾐﾘﾒｰﾄﾙ）", {"", "45", "0", "32", "4"}, "すべての項目を入力してください。"},
                                 Refusal{"ﾋﾟｸｾﾙ", {"35.5", "45", "0", "32", "4"}, "ピクセルは正の整数で入力してください。（幅：10～5000ピクセル）"},
                                 Refusal{"mm（ﾐﾘﾒｰﾄﾙ）", {"35", "45", "0", "3,2", "4"},
                                         "ミリメートルは正の小数で入力してください。（顔のサイズ：1～45mm、高さ以下）"}}) {
            dialog->unit_spinner->setText(QString::fromUtf8(r.unit));
            type(dialog, r.values);
            QTest::mouseClick(dialog->setButton, Qt::LeftButton);
            QCOMPARE(dialog->error_text->text(), QString::fromUtf8(r.message));
            QVERIFY(dialog->isOpen());
            // The stored width stays empty after each refusal, which shows that no part of the
            // rejected input was saved.
            QCOMPARE(fixture.app().tempSizeSetting().value("width_input").toString(), QString());
        }
        dialog->unit_spinner->setText("ﾋﾟｸｾﾙ");
        for (QLabel* unit : dialog->unitLabels)
            QCOMPARE(unit->text(), QStringLiteral("px"));
        dialog->unit_spinner->setText("mm（ﾐﾘﾒｰﾄﾙ）");

        // Full-width input is normalised and stored; the manual entry becomes the selected output.
        type(dialog, {"３５", "４５", "０", "３２", "４"});
        QTest::mouseClick(dialog->setButton, Qt::LeftButton);
        QCOMPARE(fixture.app().tempSizeSetting().value("width_input").toString(), QStringLiteral("35"));
        QCOMPARE(fixture.app().tempSizeSetting().value("unit_spinner_save").toString(), QStringLiteral("mm（ﾐﾘﾒｰﾄﾙ）"));
        // The name is built from the normalised values: 35 by 45, margin 0, face size 32, top
        // margin 4.
        QCOMPARE(root.cut_param->output, std::string("35×45_m0_fs32_tm4"));
        QCOMPARE(root.trimingList().size(), std::size_t{2});
        QCOMPARE(root.cut_param->photo_num, std::optional<std::string>("1枚/人"));
        // The swap of widgets is not complete when the click returns, so this check keeps the
        // event loop running until the button exists.
        QTRY_VERIFY(root.leftPanel()->regsizeBtn);  // the output spinner gave way to the button
        QVERIFY(!root.leftId("outputsize"));
        QCOMPARE(root.leftPanel()->regsizeBtn->text(), QStringLiteral(">>サイズの確認・変更<<"));

        // The button opens the dialog on the stored size; cancelling with a valid size changes nothing.
        QTest::mouseClick(root.leftPanel()->regsizeBtn, Qt::LeftButton);
        // Fetched anew, because the pointer from the first opening belongs to a dialog that has
        // since been closed.
        dialog = openDialog(root);
        QVERIFY(dialog);
        QCOMPARE(dialog->face_size_input->text(), QStringLiteral("32"));
        // Changing the unit first gives the cancel something to discard: unit_spinner and
        // show_unit must both read mm afterwards.
        dialog->unit_spinner->setText("ﾋﾟｸｾﾙ");
        const std::uint64_t generation = root.generation;
        QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
        QCOMPARE(fixture.app().tempSizeSetting().value("unit_spinner").toString(), QStringLiteral("mm（ﾐﾘﾒｰﾄﾙ）"));
        QCOMPARE(fixture.app().tempSizeSetting().value("show_unit").toString(), QStringLiteral("mm"));
        QCOMPARE(root.generation, generation);
        QCOMPARE(root.cut_param->output, std::string("35×45_m0_fs32_tm4"));
        QCOMPARE(fixture.app().current_setting(), QStringLiteral("手動設定"));
    }

    // With a folder of two photographs loaded and the actual-size entry chosen: the registered size
    // starts without the earlier adjustments, copies per person or actual-size flags.
    void registeringAManualSizeStartsItsOptionsAfresh()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        test::loadFolder(root, "A", {"a.jpg", "b.jpg"});
        root.on_mode();
        test::WindowFixture::settle();
        const std::string basic = root.trimingList()[1]->name;
        // Both photographs get an adjustment under the basic size, so the checks at the end can
        // tell clearing for the whole folder from clearing for one file.
        for (const std::string file : {"a.jpg", "b.jpg"})
            root.cut_param->param["A"][file][basic] = PhotoParam{1, 2, 3, 4};
        root.leftPanel()->outputsize->setText(QString::fromStdString(root.sizeCatalogue.text_setting.notrim));
        test::WindowFixture::settle();
        QVERIFY(root.cut_param->isOrig && root.cut_param->nocut);
        // Set in the model directly, so that "1枚/人" after registering has to come from a reset.
        root.cut_param->photo_num = "2枚/人";

        root.leftPanel()->setting_set->setText("手動設定");
        setSizeModle* dialog = openDialog(root);
        QVERIFY(dialog);
        type(dialog, {"35", "45", "0", "32", "4"});
        QTest::mouseClick(dialog->setButton, Qt::LeftButton);
        const std::string manual = "35×45_m0_fs32_tm4";
        QCOMPARE(root.cut_param->output, manual);
        QCOMPARE(root.cut_param->photo_num, std::optional<std::string>("1枚/人"));
        QVERIFY(!root.cut_param->isOrig);
        QVERIFY(!root.cut_param->nocut);
        for (const std::string file : {"a.jpg", "b.jpg"}) {
            const PhotoParams& sizes = root.cut_param->param["A"][file];
            QVERIFY2(!sizes.contains(basic), file.c_str());
            // The new size must have an entry of its own with default values; a missing entry
            // fails as well as a carried-over adjustment.
            QVERIFY2(sizes.contains(manual) && sizes.at(manual) == PhotoParam{}, file.c_str());
        }
    }

    void cancellingTheFirstManualSizeReturnsToTheEarlierSet()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        // Entry 2 is not the one that a set switch selects by default, so finding it again after
        // the cancel proves that the earlier choice was restored.
        root.leftPanel()->outputsize->setText(QString::fromStdString(root.trimingList()[2]->name));
        test::WindowFixture::settle();
        const std::string chosen = root.cut_param->output;
        root.leftPanel()->setting_set->setText("手動設定");
        setSizeModle* dialog = openDialog(root);
        QVERIFY(dialog);
        QTest::mouseClick(dialog->cancelButton, Qt::LeftButton);
        QCOMPARE(fixture.app().current_setting(), QStringLiteral("基本設定"));
        QCOMPARE(root.cut_param->output, chosen);
        // A registered manual size leaves a list of two entries, so more than two means that the
        // earlier set's list is back.
        QVERIFY(root.trimingList().size() > 2);
        test::WindowFixture::settle();
        QCOMPARE(root.leftPanel()->outputsize->text(), QString::fromStdString(chosen));
        // The popup is released some time after the click, hence the repeated check.
        QTRY_VERIFY(!root.LoadingPopup.has());
    }
};

// Supplies main() for this executable. The moc include after it is needed because a class with
// Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(SizesTest)
#include "sizes_qtest.moc"
