// RootWidget's print-size methods: reading the size tables of the chosen set, the popups of a failed
// read, the selected output and the page count.
#include <QLabel>
#include <QVBoxLayout>

#include "core/pyformat.h"
#include "shell/app_object.h"
#include "sizes/output_selection.h"
#include "sizes/ui/settings_popups.h"
#include "window/ui/left_panel.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"
#include "window/ui/scaling.h"

namespace kadrello::window {

namespace {

// A key missing from `stored` yields an invalid QVariant, whose toString() is empty, so an entry
// never saved reaches the loader as an empty text and raises no error here.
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

}  // namespace

// Only gathers the request from the application's state and hands it to the loader with the
// catalogue. A failure comes back in the result and opens no popup here;
// scheduleSizeFailurePopup() does that from such a result.
sizes::SizeLoadResult RootWidget::getCSVInfo()
{
    sizes::SizeLoadRequest request;
    request.setting_path = app_.setting_path;
    request.current_setting = app_.current_setting().toStdString();
    request.manual = manualSizeTexts(app_.tempSizeSetting());
    return sizes::loadSizeCatalogue(request, sizeCatalogue, resolutionsRead_);
}

// Chooses the popup by e_mode and leaves its opening to a clock callback. The callbacks show the
// member e_mess, not anything kept from `failure`, so e_mess must hold the message by the time
// they run.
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
                        QString::fromStdString(e_mess) +
                            QStringLiteral("。修正してください。\n\n又は「トリミング設定」フォルダを設定フォルダから消して再"
                                           "起動するとデフォルトの状態に戻ります"));
    // The settings folder is opened too, so that the operator has at hand the files the message
    // asks to correct.
    openSettingPath();
}

void RootWidget::Open_crash_dpi_popup()
{
    showSettingsFailure(QStringLiteral("dpi設定を読み込めませんでした。内容に誤りがあります。"),
                        QString::fromStdString(e_mess) + QStringLiteral("。修正してください。"));
    openSettingPath();
}

// Unlike the two popups above, this one shows fixed texts without e_mess and opens no folder: the
// manual size comes from the application's stored values, not from a table the operator could
// edit.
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
    services_.openFolder(app_.setting_path);
}

sizes::OutputEntryPtr RootWidget::getTboxinfo(int mode) const
{
    // Without a cut_param the lookup still runs, with an empty output name.
    return sizes::getTboxinfo(trimingList(), cut_param ? cut_param->output : std::string(), mode);
}

// The caller must have set cut_param, which is read here without the fallback getTboxinfo() has. A
// current_dir not found in dir_info counts as a folder of 0 files.
std::int64_t RootWidget::calcPage() const
{
    const trim::dir_entry* folder = dir_info.find(current_dir);
    return sizes::calcPage(trimingList(), cut_param->output, cut_param->photo_num, folder ? folder->files.size() : 0);
}

// The manual size has one entry to choose: the output-size spinner gives way to a button that opens the
// manual-size dialog, at the spinner's place in its row.
void RootWidget::changeSpinnerToButton()
{
    WidgetLeft2* panel = leftPanel();
    TextSpinner* spinner = panel ? panel->outputsize.data() : nullptr;
    QWidget* row = spinner ? spinner->parentWidget() : nullptr;
    // Also ends a repeated call: once the spinner has been detached below, it has no parent row
    // even while its deletion is still pending.
    if (!spinner || !row)
        return;
    // The cast is unchecked: the row must be laid out by a QBoxLayout, whose index and stretch
    // calls are needed below.
    auto* rowLayout = static_cast<QBoxLayout*>(row->layout());
    // Place and stretch are read before removeWidget(), after which indexOf() would give -1. A
    // spinner at index 1 with stretch 3 is thus replaced by a button at index 1 with stretch 3.
    const int index = rowLayout->indexOf(spinner);
    const int stretch = rowLayout->stretch(index);
    auto* button = new QPushButton(QStringLiteral(">>サイズの確認・変更<<"), row);
    button->setObjectName(QStringLiteral("regsizeBtn"));
    button->setFont(spinner->font());
    button->setSizePolicy(spinner->sizePolicy());
    button->setMinimumHeight(spinner->minimumHeight());
    setFlatColours(button, kLinkGreen, QStringLiteral("#FFFFFF"));
    rowLayout->removeWidget(spinner);
    // Silenced first, so that handlers connected to the spinner don't take its removal for a
    // choice by the operator.
    spinner->blockSignals(true);
    spinner->hide();
    // The deletion waits for the event loop, so a call still running inside the spinner can
    // return; clearing the parent takes it out of the row at once.
    spinner->deleteLater();
    spinner->setParent(nullptr);
    rowLayout->insertWidget(index, button, stretch);
    panel->regsizeBtn = button;
    connect(button, &QPushButton::pressed, this, [this] { show_setSizeModle(); });
}

}  // namespace kadrello::window
