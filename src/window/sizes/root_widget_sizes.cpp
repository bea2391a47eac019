// RootWidget's print-size methods: reading the size tables of the chosen set, the popups of a failed
// read, the selected output and the page count.
#include <QLabel>
#include <QVBoxLayout>

#include "core/pyformat.h"
#include "shell/app_object.h"
#include "sizes/output_selection.h"
#include "core/nfkc.h"
#include "shell/widget_visibility.h"
#include "sizes/manual_size.h"
#include "window/sizes/manual_size_dialog.h"
#include "window/sizes/settings_popups.h"
#include "window/ui/left_panel.h"
#include "window/ui/qt_text.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"
#include "window/ui/scaling.h"

namespace kadrello::window {

namespace {

// Copies the stored dialog fields key by key. A key that was never stored yields an empty string,
// because an invalid QVariant converts to one, so the loader sees an empty field instead of a
// failure here.
sizes::ManualSizeTexts manualSizeTexts(const QVariantMap& stored)
{
    const auto text = [&stored](const char* key) { return stored.value(QString::fromLatin1(key)).toString().toStdString(); };
    sizes::ManualSizeTexts texts;
    texts.unit_spinner = text("unit_spinner");
    texts.show_unit = text("show_unit");
    texts.width_input = text("width_input");
    texts.height_input = text("height_input");
    texts.margin_input = text("margin_input");
    texts.face_size_input = text("face_size_input");
    texts.top_margin_input = text("top_margin_input");
    return texts;
}

// The failed load's message and the popup's advice, which opens with a full stop: a message that is
// a sentence of its own already ends with one.
QString messageThenAdvice(const std::string& message, const QString& advice)
{
    const QString text = qs(message);
    const QString stop = QStringLiteral("。");
    // A message "A。" with advice "。B" gives "A。B", since the advice loses its own stop; a message
    // "A" gives "A。B" as well, this time keeping it.
    return text.endsWith(stop) && advice.startsWith(stop) ? text + advice.mid(stop.size()) : text + advice;
}

}  // namespace

// The set to read is taken from `app_`, so a caller that switches sets must store the new current
// setting first. Nothing is shown on failure: the caller inspects the result and picks the
// reaction.
sizes::SizeLoadResult RootWidget::getCSVInfo()
{
    sizes::SizeLoadRequest request;
    request.setting_path = app_.setting_path;
    request.current_setting = app_.current_setting().toStdString();
    request.manual = manualSizeTexts(app_.tempSizeSetting());
    return sizes::loadSizeCatalogue(request, sizeCatalogue, resolutionsRead_);
}

// The callbacks capture only `this`, and the table and resolution popups take their text from
// `e_mess` when they run. The caller therefore has to copy the failure's message into `e_mess`
// itself, as on_setting_set_change does.
void RootWidget::scheduleSizeFailurePopup(const sizes::SizeLoadResult& failure)
{
    switch (failure.e_mode.value_or(0)) {
    case sizes::kSizeTableFailure:
        clock().schedule_once("Open_crash_csv_popup", [this] { Open_crash_csv_popup(); });
        break;
    case sizes::kResolutionFailure:
        clock().schedule_once("Open_crash_dpi_popup", [this] { Open_crash_dpi_popup(); });
        break;
    case sizes::kManualSizeFailure:
        py::print({std::string("e_mode 4")});
        clock().schedule_once("Open_souteigaiPopup_popup", [this] { Open_souteigaiPopup_popup(); });
        break;
    default:
        break;
    }
}

void RootWidget::showSettingsFailure(const QString& title, const QString& message)
{
    auto* popup = new CantLoadSettingsPopup(this, title, message);
    popup->open();
}

void RootWidget::Open_crash_csv_popup()
{
    showSettingsFailure(QStringLiteral("CSVを読み込めませんでした。内容に誤りがあります。"),
                        messageThenAdvice(e_mess, QStringLiteral("。修正してください。\n\n又は「トリミング設定」フォルダを設"
                                                                 "定フォルダから消して再起動するとデフォルトの状態に戻ります")));
    openSettingPath();
}

void RootWidget::Open_crash_dpi_popup()
{
    showSettingsFailure(QStringLiteral("dpi設定を読み込めませんでした。内容に誤りがあります。"),
                        messageThenAdvice(e_mess, QStringLiteral("。修正してください。")));
    openSettingPath();
}

void RootWidget::Open_souteigaiPopup_popup()
{
    // The report goes first, so that the popup opens only after it went out or failed.
    services_.sendErrorReport("手動設定読み込みエラー", true);
    showSettingsFailure(QStringLiteral("想定外のエラーがおこりました"),
                        QStringLiteral("一旦アプリを終了して、再度起動してみてください"));
}

void RootWidget::openSettingPath()
{
    py::print({std::string("openSettingPath")});
    if (!services_.openFolder(app_.setting_path))
        sayFoldersNotShown({app_.setting_path});
}

// Works before any options record exists: without `cut_param` the lookup is made with an empty
// output name.
sizes::OutputEntryPtr RootWidget::getTboxinfo(int mode) const
{
    return sizes::getTboxinfo(trimingList(), cut_param ? cut_param->output : std::string(), mode);
}

// Needs `cut_param` to exist, unlike getTboxinfo. A current folder that is not in the set counts
// as zero photographs.
std::int64_t RootWidget::calcPage() const
{
    const trim::dir_entry* folder = dir_info.find(current_dir);
    return sizes::calcPage(trimingList(), cut_param->output, cut_param->photo_num, folder ? folder->files.size() : 0);
}

// The manual size has one entry to choose: the output-size spinner gives way to a button that opens the
// manual-size dialog, at the spinner's place in its row.
void RootWidget::changeSpinnerToButton()
{
    // Without a panel, a spinner or a row there is nothing to swap. This also covers a second call
    // before the old spinner is deleted, because it has lost its parent by then.
    WidgetLeft2* panel = leftPanel();
    TextSpinner* spinner = panel ? panel->outputsize.data() : nullptr;
    QWidget* row = spinner ? spinner->parentWidget() : nullptr;
    if (!spinner || !row)
        return;
    // The row must use a box layout, since the cast is unchecked. Position and stretch are read
    // before the spinner is removed; afterwards indexOf would return -1 and the button would lose
    // its place.
    auto* rowLayout = static_cast<QBoxLayout*>(row->layout());
    const int index = rowLayout->indexOf(spinner);
    const int stretch = rowLayout->stretch(index);
    auto* button = new QPushButton(QStringLiteral(">>サイズの確認・変更<<"), row);
    button->setObjectName(QStringLiteral("regsizeBtn"));
    button->setFont(spinner->font());
    button->setSizePolicy(spinner->sizePolicy());
    button->setMinimumHeight(spinner->minimumHeight());
    setFlatColours(button, kLinkGreen, QStringLiteral("#FFFFFF"));
    rowLayout->removeWidget(spinner);
    // Blocked signals keep the retiring spinner from triggering a change handler. deleteLater
    // leaves the object alive until control returns to the event loop, so code still running on it
    // can finish.
    spinner->blockSignals(true);
    spinner->hide();
    spinner->deleteLater();
    spinner->setParent(nullptr);
    rowLayout->insertWidget(index, button, stretch);
    panel->regsizeBtn = button;
    connect(button, &QPushButton::pressed, this, [this] { show_setSizeModle(); });
}

// ---- Size-set switch, output size, photos per person -----------------------------------------------

void RootWidget::on_setting_set_change(QWidget* spinner)
{
    // Changes are ignored until `startOkCnt` reaches 3. After that the set is stored, its sizes
    // are loaded, and only a successful load touches `cut_param` and rebuilds the screen.
    py::print({std::string("on_setting_set_change")});
    if (startOkCnt < 3)
        return;
    const QString chosen = static_cast<TextSpinner*>(spinner)->text();
    const bool manual = chosen == QString::fromUtf8(sizes::kManualSetName);
    // Captured before the new set is stored, as this pair is what cancelTmpSize goes back to.
    const ReturnPoint before{app_.current_setting().toStdString(), cut_param->output};
    app_.set_current_setting(chosen);
    const sizes::SizeLoadResult loaded = getCSVInfo();
    if (!loaded.result_flag) {
        // The chosen set stays the current one; nothing else changes.
        e_mess = loaded.e_mess;
        // Choosing the manual set while its stored values cannot be used is a request to enter
        // them, so the dialog opens in place of an error popup.
        if (loaded.e_mode == sizes::kManualSizeFailure && manual) {
            pre_setting = before;
            show_setSizeModle();
        } else {
            scheduleSizeFailurePopup(loaded);
        }
        return;
    }
    // The second entry of the list becomes the output, as in renewCutParam, so a successful load
    // has to provide at least two. The adjustments belong to the old set's sizes and are emptied;
    // seedAdjustments fills only an empty table.
    cut_param->output = trimingList()[1]->name;
    cut_param->param.clear();
    on_mode();
}

void RootWidget::on_output_change(QWidget* spinner)
{
    py::print({std::string("on_output_change")});
    if (startOkCnt < 3)
        return;
    const std::string chosen = static_cast<TextSpinner*>(spinner)->text().toStdString();
    cut_param->output = chosen;
    // The photos-per-person choices depend on the entry: a count picked for a sheet of six slots
    // may not exist on one of four.
    cut_param->photo_num = std::nullopt;
    const bool actualSize = chosen == sizeCatalogue.text_setting.notrim;
    if (actualSize) {
        if (QWidget* hint = rightId("altmess"))
            shell::hide_widget(hint);
    }
    // Both flags follow the choice in either direction, so picking an ordinary size after the
    // untrimmed one switches them off again.
    cut_param->isOrig = actualSize;
    cut_param->nocut = actualSize;
    on_mode();
}

void RootWidget::photo_num_select_change(QWidget* spinner)
{
    if (startOkCnt < 3)
        return;
    // A raised flag swallows exactly one change and is lowered by it. The start-up check comes
    // first, so a change ignored there does not use the flag up.
    if (setSizeFlag) {
        setSizeFlag = false;
        return;
    }
    cut_param->photo_num = static_cast<TextSpinner*>(spinner)->text().toStdString();
    on_mode();
}

// ---- Manual size ----------------------------------------------------------------------------------

namespace {

QString storedText(const shell::TestBoxLayoutApp& app, const char* key)
{
    return app.tempSizeSetting().value(QString::fromLatin1(key)).toString();
}

// Changes the named keys in a copy of the stored map and writes it back once; keys that are not
// named keep their values.
void storeTexts(shell::TestBoxLayoutApp& app, std::initializer_list<std::pair<const char*, QString>> entries)
{
    QVariantMap stored = app.tempSizeSetting();
    for (const auto& [key, value] : entries)
        stored[QString::fromLatin1(key)] = value;
    app.set_tempSizeSetting(stored);
}

// The unit the labels show: "px" for pixels, "mm" for anything else.
QString shownUnit(const QString& unit)
{
    return unit == QString::fromUtf8(sizes::kUnitPixel) ? QStringLiteral("px") : QStringLiteral("mm");
}

}  // namespace

// NFKC turns full-width forms into their ordinary ones, so "１２．５" typed with a Japanese input
// method becomes "12.5".
std::string RootWidget::zenkaku_to_hankaku(const std::string& text)
{
    return toNfkc(text);
}

void RootWidget::show_setSizeModle()
{
    py::print({std::string("show_setSizeModle")});
    auto* dialog = new setSizeModle(*this, this);
    // The dialog is registered before it opens because registTmpSize and cancelTmpSize reach it
    // only through LoadingPopup.
    LoadingPopup.put(dialog);
    dialog->open();
    dialog->unit_spinner->setOptionClass(QStringLiteral("MySpinnerOptions"));
}

void RootWidget::on_change_unit_spinner(QWidget* spinner)
{
    py::print({std::string("on_change_unit_spinner")});
    const QString unit = static_cast<TextSpinner*>(spinner)->text();
    // The choice is stored at once, before "セットする" is pressed. `unit_spinner_save` stays
    // untouched, which lets cancelTmpSize restore the unit registered last.
    storeTexts(app_, {{"unit_spinner", unit}, {"show_unit", shownUnit(unit)}});
}

void RootWidget::registTmpSize()
{
    py::print({std::string("registTmpSize")});
    // The cast gives null both when no popup is held and when it is of another kind; either way
    // there is nothing to register.
    auto* dialog = qobject_cast<setSizeModle*>(LoadingPopup.get());
    if (!dialog)
        return;
    dialog->error_text->setText(QString());
    const std::string unit = dialog->unit_spinner->text().toStdString();
    std::vector<std::string> values;
    // The order of the fields fixes the indices used below: 0 width, 1 height, 2 margin, 3 face
    // size, 4 top margin. The converted texts, not the typed ones, are checked and stored.
    for (TabbedTextInput* field : {dialog->width_input, dialog->height_input, dialog->margin_input,
                                   dialog->face_size_input, dialog->top_margin_input})
        values.push_back(zenkaku_to_hankaku(field->text().toStdString()));
    const auto [isError, message] =
        sizes::checkfreeSetting(unit, values[0], values[1], values[2], values[3], values[4]);
    // A rejected entry leaves the stored sizes as they were and the dialog open, with the reason
    // shown in it.
    if (isError) {
        dialog->error_text->setText(qs(message));
        return;
    }
    // Any stored unit other than pixels, including a missing one, is saved as millimetres.
    const QString savedUnit = storedText(app_, "unit_spinner") == QString::fromUtf8(sizes::kUnitPixel)
                                  ? QString::fromUtf8(sizes::kUnitPixel)
                                  : QString::fromUtf8(sizes::kUnitMillimetre);
    storeTexts(app_, {{"unit_spinner_save", savedUnit},
                      {"width_input", qs(values[0])},
                      {"height_input", qs(values[1])},
                      {"margin_input", qs(values[2])},
                      {"face_size_input", qs(values[3])},
                      {"top_margin_input", qs(values[4])}});
    prepareVal();
}

// Builds the output name from the stored texts, so registTmpSize must store them before calling
// this.
void RootWidget::prepareVal()
{
    sizes::ManualSizeTexts texts;
    texts.width_input = storedText(app_, "width_input").toStdString();
    texts.height_input = storedText(app_, "height_input").toStdString();
    texts.margin_input = storedText(app_, "margin_input").toStdString();
    texts.face_size_input = storedText(app_, "face_size_input").toStdString();
    texts.top_margin_input = storedText(app_, "top_margin_input").toStdString();
    cut_param->output = sizes::manualSizeName(texts);
    cut_param->photo_num = std::nullopt;
    cut_param->isOrig = false;
    cut_param->nocut = false;
    cut_param->param.clear();
    LoadingPopup.dismissAndClear();
    // The sizes are loaded again before the rebuild, so that on_mode works with the manual values
    // just stored.
    getCSVInfo();
    on_mode();
}

void RootWidget::cancelTmpSize()
{
    // The unit may have been switched while the dialog was open, so it is put back to the saved
    // one, or to millimetres when none was saved.
    const QString savedUnit = storedText(app_, "unit_spinner_save");
    const QString unit = savedUnit == QString::fromUtf8(sizes::kUnitPixel) ? savedUnit : QString::fromUtf8(sizes::kUnitMillimetre);
    storeTexts(app_, {{"unit_spinner", unit}, {"show_unit", shownUnit(unit)}});
    const auto text = [this](const char* key) { return storedText(app_, key).toStdString(); };
    // This tests the stored measurements, not those typed in the dialog. If they pass, a manual
    // size is already in place and cancelling only closes the dialog.
    const bool storedInvalid = sizes::checkfreeSetting(savedUnit.toStdString(), text("width_input"), text("height_input"),
                                                       text("margin_input"), text("face_size_input"),
                                                       text("top_margin_input"))
                                   .first;
    if (ModalView* dialog = LoadingPopup.get())
        dialog->dismiss();
    if (!storedInvalid || !pre_setting)
        return;
    // With no usable manual size the former set and output return, for example after the manual
    // set was chosen for the first time. The set is stored before getCSVInfo, which reads it, and
    // on_mode comes last.
    app_.set_current_setting(qs(pre_setting->current_setting));
    cut_param->output = pre_setting->current_size;
    getCSVInfo();
    on_mode();
}

}  // namespace kadrello::window
