// RootWidget's option handlers: what the controls of the left panel do to the application object, the
// options record and the screen. An option that changes the preview rebuilds the screen; one that only
// matters for the run or the written files is stored and nothing else happens.
#include <QLabel>

#include "core/pyformat.h"
#include "shell/app_object.h"
#include "shell/widget_visibility.h"
#include "window/ui/left_panel.h"
#include "window/ui/option_popups.h"
#include "window/ui/qt_text.h"
#include "window/ui/right_panels.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

// The cast is unchecked, so a caller must pass a widget that really is a CheckBox; anything else
// is undefined behaviour.
QString stateOf(QWidget* box)
{
    return static_cast<CheckBox*>(box)->state();
}

QString textOf(QWidget* spinner)
{
    return static_cast<TextSpinner*>(spinner)->text();
}

// Any text other than "normal" counts as ticked and turns into "normal".
QString toggled(const QString& state)
{
    return state == QLatin1String("normal") ? QStringLiteral("down") : QStringLiteral("normal");
}

void printName(const char* name)
{
    py::print({std::string(name)});
}

}  // namespace

void RootWidget::on_chenge_force_trim(QWidget* box)
{
    // The deferred initialisers raise the count step by step after each rebuild, so a state event
    // from a panel still being filled ends here and cannot start another rebuild.
    if (!gateOpen())
        return;
    app_.set_force_trim_check_state(stateOf(box));
    if (stateOf(box) == QLatin1String("down")) {
        // Photographs that earlier rebuilds took out for want of a face come back.
        for (auto& [label, folder] : dir_info) {
            // The lists must be emptied before on_mode runs, because its removeFacelessPhotos call
            // works from them and would take the restored photographs out again.
            noface_files[label].clear();
            folder.files = folder.files_org;
        }
    }
    // This discards the panel that holds `box`. The box lives on until its deferred deletion, but
    // nothing after this call should rely on the old panel.
    on_mode();
}

void RootWidget::on_chenge_delbg(QWidget* box)
{
    if (!gateOpen())
        return;
    app_.set_delbg_check_state(stateOf(box));
    on_mode();
}

void RootWidget::on_chenge_color_space(QWidget* box)
{
    app_.set_color_space_check_state(stateOf(box));
}

// Flips the application's value only; neither the box nor the screen is touched from here.
void RootWidget::on_chenge_force_trim_mess(QWidget*)
{
    app_.set_force_trim_check_state(toggled(app_.force_trim_check_state()));
}

void RootWidget::on_chenge_delbg_mess(QWidget*)
{
    app_.set_delbg_check_state(toggled(app_.delbg_check_state()));
}

void RootWidget::on_chenge_color_space_mess(QWidget*)
{
    app_.set_color_space_check_state(toggled(app_.color_space_check_state()));
}

void RootWidget::on_chenge_output_dir_mess(QWidget*)
{
    py::print({std::string("on_chenge_output_dir_mess"), app_.output_dir_state().toStdString()});
    app_.set_output_dir_state(toggled(app_.output_dir_state()));
}

void RootWidget::on_chenge_output_dir_path(QWidget* box)
{
    py::print({std::string("chkeckobj.state"), stateOf(box).toStdString()});
    // An empty optional and a stored false both let the change through.
    if (change_running && *change_running)
        return;  // the change this handler or select_dir is making
    printName("on_chenge_output_dir_path");
    // Raised before the application state is set, so that a state event coming back from the box
    // returns at the guard above.
    change_running = true;
    app_.set_output_dir_state(stateOf(box));
    if (stateOf(box) == QLatin1String("normal")) {
        // `output_dir` keeps its folder here, and select_dir offers it as the starting folder next
        // time.
        app_.set_output_dir_print(qs(app_.get_print_str_from_path("")));
        change_running = false;
        return;
    }
    app_.set_output_dir_print(QStringLiteral("出力場所を選択してください"));
    auto* popup = new Plz_select_dir_popup(this);
    select_dir_popup = popup;
    // The chooser blocks, so it waits for the note to be open. `change_running` stays true until
    // select_dir has finished.
    connect(popup, &ModalView::opened, this, [this] { select_dir(); });
    popup->open();
}

void RootWidget::select_dir()
{
    app_.output_dir = services_.chooseFolder(QStringLiteral("出力場所を選択してください"), app_.output_dir);
    if (!app_.output_dir.isEmpty()) {
        app_.set_output_dir_print(qs(app_.get_print_str_from_path(app_.output_dir.toStdString())));
    } else {
        // A cancelled chooser unticks the box; its state event meets the guard.
        app_.set_output_dir_state(QStringLiteral("normal"));
        app_.set_output_dir_print(qs(app_.get_print_str_from_path("")));
    }
    if (select_dir_popup)
        select_dir_popup->dismiss();
    // Lowered last, after the unticking above; lowered earlier, that state event would be handled
    // as a new change.
    change_running = false;
}

void RootWidget::on_change_back_color(QWidget* spinner)
{
    app_.set_current_back(textOf(spinner));
    on_mode();
}

void RootWidget::on_change_kyoudo(QWidget* spinner)
{
    app_.set_current_kyoudo(textOf(spinner));
    on_mode();
}

void RootWidget::on_chenge_chk(QWidget* box, const QString& chkid)
{
    printName("on_chenge_chk");
    const bool ticked = stateOf(box) == QLatin1String("down");
    // `chkid` must be "1", "2" or "3": "3" gives index 2, hence fuku_chk3. Text that is no number
    // would give index -1, outside the array.
    bool* printOption[] = {&cut_param->fuku_chk1, &cut_param->fuku_chk2, &cut_param->fuku_chk3};
    *printOption[chkid.toInt() - 1] = ticked;
    if (ticked && chkid == QLatin1String("3")) {
        // Placing already-trimmed photographs leaves nothing to choose or to read from plates.
        leftPanel()->ai_select->setText(QString::fromUtf8(trim::kNoAiSelect));
        leftPanel()->qr_select->setText(QString::fromUtf8(trim::kNoQr));
    }
    // While a rebuild restores the ticks the count is still short of 3: with a folder loaded,
    // setFirstVal makes it 1 and setOutputsize_and_photo_num 2 before fuku_chk_set is due. Those
    // unticks therefore start no extra load.
    if (startOkCnt >= 3 && !current_dir.empty()) {
        if (auto* preview = qobject_cast<WidgetRight1*>(rightPanel())) {
            preview->cutImg->setSource(QStringLiteral("loading.gif"));
            preview->setImageSizeHint(0.3);
        }
        // Only the sheet is loaded again; without on_mode the panels and the screen generation
        // stay as they are.
        startSheetLoader();
    }
}

void RootWidget::on_press_checkbtn(QWidget*, QWidget* box)
{
    printName("on_press_checkbtn");
    auto* check = static_cast<CheckBox*>(box);
    check->setState(toggled(check->state()));
}

void RootWidget::dpi_setting_select_change(QWidget* spinner)
{
    printName("dpi_setting_select_change");
    const QString text = textOf(spinner);
    // For a pixel size the spinner shows this text in place of a resolution. Returning keeps the
    // record's resolution and leaves `starting` as it was.
    if (text == QString::fromUtf8(trim::kPixelResolution))
        return;
    cut_param->dpi_setting = text.toStdString();
    // "600dpi" becomes 600 and moves the slider; text without a number becomes 0 and does not.
    const int dpi = QString(text).remove(QStringLiteral("dpi")).toInt();
    // The resolution restored after a start or a drop leaves the quality alone; a chosen one of 600 dpi
    // or more asks for the best quality.
    if (dpi >= 600 && app_.starting != 1)
        leftPanel()->speed_slider->setValue(3000);
    app_.starting = 0;
}

void RootWidget::on_ai_select(QWidget* spinner)
{
    printName("on_ai_select");
    const QString text = textOf(spinner);
    cut_param->ai_select = text.toStdString();
    if (text != QString::fromUtf8(trim::kNoAiSelect))
        shell::hide_widget(leftPanel()->saveBtn_one);
    else
        shell::show_widget(leftPanel()->saveBtn_one);
    if (!ai_notice_show) {
        // Set before the notice opens, so a further selection while it is shown cannot open a
        // second one.
        ai_notice_show = 1;
        auto* notice = new Ai_kakunin_popup(this);
        noticePopup = notice;
        connect(notice->withoutQr, &QPushButton::pressed, this, [this] { closeNotice(0); });
        connect(notice->withQr, &QPushButton::pressed, this, [this] { closeNotice(1); });
        connect(notice->manualLink, &LinkButton::notOpened, this, &RootWidget::sayPageNotShown);
        notice->open();
    }
}

void RootWidget::sayPageNotShown(const QString& address)
{
    // Calling an empty std::function would throw, so without this service nothing is shown.
    if (!services_.showError)
        return;
    services_.showError(QStringLiteral("マニュアルページを開けません"),
                        QStringLiteral("ウェブブラウザでマニュアルページを開けませんでした。次のアドレスを直接ご確認ください。\n\n") +
                            address);
}

void RootWidget::closeNotice(int answer)
{
    printName("closeNotice");
    leftPanel()->qr_select->setText(QString::fromUtf8(answer == 1 ? trim::kWithQr : trim::kNoQr));
    // The QPointer is null once the popup has been destroyed, so a late answer still sets the
    // spinner.
    if (noticePopup)
        noticePopup->dismiss();
}

void RootWidget::qr_select(QWidget* spinner)
{
    printName("qr_select");
    cut_param->qr_select = textOf(spinner).toStdString();
}

void RootWidget::seido_select(QWidget* spinner)
{
    printName("seido_select");
    // No rebuild follows: previewLoaderOptions reads the record when the next loader starts, and
    // set_qr_and_ai shows it again on the next panel.
    cut_param->seido_select = textOf(spinner).toStdString();
}

}  // namespace kadrello::window
