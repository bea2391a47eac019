// The trimming-screen rebuild and the deferred initialisers that bring the fresh panels to the state the
// options record, the selected output and the folder set describe.
#include <QLabel>
#include <QLayout>

#include "core/natural_sort.h"
#include "core/pyformat.h"
#include "shell/app_object.h"
#include "shell/widget_visibility.h"
#include "window/trim_screen_rules.h"
#include "window/ui/left_panel.h"
#include "window/ui/qt_text.h"
#include "window/ui/right_panels.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

// Takes a widget out of the window. It may be the sender of the signal being handled (a spinner whose
// change rebuilds the screen), so it is deleted later, and it is silenced at once: bindings of the
// application object must not reach the handlers through a panel that is gone.
void discard(QWidget* widget)
{
    if (!widget)
        return;
    widget->blockSignals(true);
    for (QObject* child : widget->findChildren<QObject*>())
        child->blockSignals(true);
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void discardChildren(QWidget* box)
{
    for (QWidget* child : box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        discard(child);
}

}  // namespace

void RootWidget::on_mode()
{
    py::print({std::string("on_mode"), std::int64_t{mode_}});
    cutting_now = false;
    is_moving = false;
    is_mouth_down = false;
    is_key_down = false;
    is_loop_check_start = false;
    if (LoadingPopup.has()) {
        // Closes the popup held now only: one put into the slot meanwhile has a rebuild of its own to
        // run first, and closing it before it is painted would leave its screen unbuilt.
        clock().schedule_once(
            "CloseLoading",
            [this, held = QPointer<ModalView>(LoadingPopup.get())] {
                if (LoadingPopup.get() == held)
                    CloseLoading();
            },
            0.5);
    }
    clock().unschedule("make_cut_img");
    cutpage_is_init_finished = false;
    shownPhotoUnreadable = false;
    startOkCnt = 0;
    ++generation;  // results of loaders started before this line are stale from now on
    discardChildren(leftbox);
    discardChildren(rightbox);
    paintMenu();
    if (mode_ != 2)
        return;

    // Shown and usable (an opacity effect here would nest with those of the controls inside).
    for (QWidget* box : {rightbox, leftbox}) {
        box->setGraphicsEffect(nullptr);
        box->setEnabled(true);
    }
    leftbox->layout()->addWidget(new WidgetLeft2(*this));
    clock().schedule_once("setSpinnerOption", [this] { setSpinnerOption(); });
    fillLeftPanelLists();
    cut_param = renewCutParam(std::move(cut_param), trimingList(), dpi_setting_org());
    trimingSize = getTboxinfo();

    if (!current_dir.empty()) {
        if (auto removal = removeFacelessPhotos(dir_info, noface_files, cut_item, current_dir)) {
            if (dir_info.empty()) {
                app_.set_current_dtxt(QStringLiteral("-----"));
                current_dir.clear();
                app_.set_dir_list_kivy({});
            } else {
                if (removal->label == current_dir) {
                    app_.set_current_dtxt(qs(removal->current_dir));
                    current_dir = removal->current_dir;
                }
                app_.set_dir_list_kivy(toQStringList(removal->remaining));
            }
            on_mode();  // one folder per pass: the nested rebuild finds the next emptied one
            return;
        }
        seedAdjustments(cut_param->param, dir_info, trimingList(), default_val);
    }

    kihon = trimingSize->is_kihon == 1;
    leftPanel()->photo_num->setValues(toQStringList(photoNumChoices(*trimingSize)));
    if (!cut_param->photo_num)
        cut_param->photo_num = defaultPhotoNum(*trimingSize);

    if (!current_dir.empty()) {
        trim::page_state& counters = cut_item[current_dir];
        counters.all_page_cnt = calcPage();
        clampCounters(counters, dir_info[current_dir].files.size());
    }
    setPnum();
    setFirstVal();
    if (!current_dir.empty())
        startPreviewLoader();
    emit rebuilt();
}

void RootWidget::fillLeftPanelLists()
{
    WidgetLeft2* panel = leftPanel();
    panel->outputsize->setValues(toQStringList(outputChoices(trimingList())));
    panel->setting_set->setValues(app_.setting_dirs);
}

// The strip's button of the shown screen is red with white text, any other pink with red text.
void RootWidget::paintMenu()
{
    for (MenuButton* button : mbox->findChildren<MenuButton*>()) {
        if (button->btnNo == mode_)
            button->setColours(kRed, QStringLiteral("#FFFFFF"));
        else
            button->setColours(kPink, kRed);
    }
}

void RootWidget::openBusyPopup(const QString& text)
{
    auto* popup = new window::LoadingPopup(this);
    LoadingPopup.put(popup);
    popup->messLabel()->setText(text);
    connect(popup, &ModalView::opened, this, [this] { on_mode(); });
    popup->open();
}

void RootWidget::CloseLoading()
{
    if (LoadingPopup.has())
        LoadingPopup.dismissAndClear();
}

void RootWidget::setSpinnerOption()
{
    if (WidgetLeft2* panel = leftPanel())
        for (TextSpinner* spinner : panel->styledSpinners())
            spinner->setOptionClass(QStringLiteral("MySpinnerOptions"));
}

PhotoParam& RootWidget::shownAdjustment()
{
    const trim::dir_entry& folder = dir_info[current_dir];
    const std::string& file = folder.files.at(static_cast<std::size_t>(cut_item[current_dir].show_file_no));
    PhotoParams& sizes = cut_param->param[current_dir][file];
    if (const auto found = sizes.find(cut_param->output); found != sizes.end())
        return found->second;
    // A photograph that came back after the table was seeded (force trim) gets its record now.
    const bool preset = default_val && default_val->contains(cut_param->output);
    return sizes[cut_param->output] = preset ? default_val->at(cut_param->output) : PhotoParam{};
}

void RootWidget::setFirstVal()
{
    py::print({std::string("setFirstVal")});
    WidgetLeft2* panel = leftPanel();
    clock().schedule_once("setOutputsize_and_photo_num", [this] { setOutputsize_and_photo_num(); });
    if (trimingSize->is_kihon == 1) {
        discard(panel->chosei_text2);
        discard(panel->box6);
        if (!current_dir.empty()) {
            const PhotoParam adjustment = shownAdjustment();
            panel->tate_slider->setValue(adjustment.tate);
            panel->yoko_slider->setValue(adjustment.yoko);
            panel->kaiten_slider->setValue(adjustment.kaiten);
            panel->daisyou_slider->setValue(adjustment.daisyou);
        }
    } else {
        for (QWidget* part : {static_cast<QWidget*>(panel->chosei_text.data()), panel->box1.data(), panel->box2.data(),
                              panel->box3.data(), panel->box4.data(), panel->box5.data()})
            discard(part);
        clock().schedule_once("fuku_chk_set", [this] { fuku_chk_set(); });
    }
    clock().schedule_once("set_slider", [this] { set_slider(); });
    clock().schedule_once("set_qr_and_ai", [this] { set_qr_and_ai(); });

    if (current_dir.empty()) {
        discardChildren(rightbox);
        rightbox->layout()->addWidget(new WidgetRight2_NG);
        panel->img_no->setText(QStringLiteral("----/----"));
    } else {
        auto* preview = new WidgetRight1(*this);
        rightbox->layout()->addWidget(preview);
        if (kihon) {
            preview->altmess->setText(guideKeyHint());
        } else {
            for (NBUTTON* pad : {preview->btn1.data(), preview->btn2.data(), preview->btn3.data(), preview->btn4.data(),
                                 preview->btn6.data(), preview->btn7.data(), preview->btn8.data(), preview->btn9.data()})
                discard(pad);
            preview->altmess->setText(QStringLiteral("プレビューではQRプレートの文字は反映されません。"));
            preview->setImageBoxHeight(0.9);
            app_.set_bgcolor({0.85, 0.85, 0.85});
        }
        startOkCnt += 1;
    }
    const bool backgroundChange = app_.delbg_check_state() == QLatin1String("down");
    for (TextSpinner* control : {panel->back_color.data(), panel->kyoudo.data()}) {
        if (backgroundChange)
            shell::show_widget(control);
        else
            shell::hide_widget(control);
    }
}

void RootWidget::setOutputsize_and_photo_num()
{
    py::print({std::string("setOutputsize_and_photo_num")});
    WidgetLeft2* panel = leftPanel();
    if (!panel || !cut_param)
        return;  // a later rebuild stopped short of the panels
    const QString sizeSet = app_.current_setting();
    panel->setting_set->setText(sizeSet);
    if (sizeSet != QString::fromUtf8(sizes::kManualSetName))
        panel->outputsize->setText(qs(cut_param->output));
    else
        clock().schedule_once("changeSpinnerToButton", [this] { changeSpinnerToButton(); });
    panel->photo_num->setText(qs(cut_param->photo_num.value_or("")));
    if (trimingSize->px_mode == "px") {
        // The resolution of the record stays, so that a millimetre size shows it again.
        app_.set_dpi_settings({QString::fromUtf8(trim::kPixelResolution)});
        panel->dpi_setting->setText(QString::fromUtf8(trim::kPixelResolution));
    } else {
        app_.set_dpi_settings(toQStringList(dpi_setting_org()));
        panel->dpi_setting->setText(qs(cut_param->dpi_setting));
    }
    startOkCnt += 1;
}

void RootWidget::fuku_chk_set()
{
    py::print({std::string("fuku_chk_set")});
    WidgetLeft2* panel = leftPanel();
    if (!panel || !cut_param)
        return;  // a later rebuild stopped short of the panels
    const bool printed[] = {cut_param->fuku_chk1, cut_param->fuku_chk2, cut_param->fuku_chk3};
    CheckBox* boxes[] = {panel->check1, panel->check2, panel->check3};
    for (int n = 0; n < 3; ++n)
        if (!printed[n] && boxes[n])
            boxes[n]->setState(QStringLiteral("normal"));
}

void RootWidget::set_slider()
{
    py::print({std::string("set_slider")});
    WidgetLeft2* panel = leftPanel();
    if (!panel || !cut_param)
        return;  // a later rebuild stopped short of the panels
    panel->sharp_slider->setValue(sharpval.value_or(0.1));
    panel->speed_slider->setValue(static_cast<double>(speedval.value_or(2500)));
    startOkCnt += 1;
}

void RootWidget::set_qr_and_ai()
{
    py::print({std::string("set_qr_and_ai")});
    WidgetLeft2* panel = leftPanel();
    if (!panel || !cut_param)
        return;  // a later rebuild stopped short of the panels
    panel->qr_select->setText(qs(cut_param->qr_select));
    panel->ai_select->setText(qs(cut_param->ai_select));
    panel->houkou_select->setText(qs(cut_param->seido_select));
    startOkCnt += 1;
}

}  // namespace kadrello::window
