// RootWidget's preview and adjustment methods: the hand-over of a finished load to the preview panel,
// the render of the shown photograph, the no-face notice, the photo counter, and the handlers of the
// sliders, the pad, the keys, the mouse on the preview and the photo navigation.
#include <QImage>
#include <QPushButton>

#include <chrono>
#include <QLabel>

#include "batch/run_models.h"
#include "core/pyformat.h"
#include "preview/adjustment.h"
#include "preview/navigation.h"
#include "preview/preview_text.h"
#include "window/batch/cut_run.h"
#include "window/preview/kaonashi_pop.h"
#include "window/preview/preview_panel.h"
#include "shell/app_object.h"
#include "sizes/output_selection.h"
#include "window/ui/left_panel.h"
#include "window/ui/qt_text.h"
#include "window/ui/right_panels.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
render::SlotRenderOptions previewRenderOptions(RootWidget& root)
{
    shell::TestBoxLayoutApp& app = root.app();
    render::SlotRenderOptions options;
    options.replaceBackground = app.delbg_check_state() == QLatin1String("down");
    // Decoded only when it is to be used: a stock image may be large.
    if (options.replaceBackground)
        options.background.image = app.back_list_data.image(app.current_back().toStdString());
    options.background.strengthText = app.current_kyoudo().toStdString();
    options.moving = root.is_moving || root.is_key_down;
    if (options.moving)
        options.onRenderWhileMoving = [&timer = root.endOfMove()] { timer.noteRender(); };
    return options;
}

void showOnPreview(RootWidget& root, const cv::Mat& page)
{
    auto* panel = qobject_cast<WidgetRight1*>(root.rightPanel());
    if (!panel)
        return;
    // A deep copy: the picture outlives the render's buffer.
    const QImage picture(page.data, page.cols, page.rows, static_cast<qsizetype>(page.step), QImage::Format_BGR888);
    panel->cutImg->setImage(picture.copy());
    panel->setImageSizeHint(1);
    panel->showPicture();
}

namespace {

WidgetRight1* previewPanel(RootWidget& root)
{
    return qobject_cast<WidgetRight1*>(root.rightPanel());
}

double wallClockNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The previous or next photograph (basic size) or sheet page of the shown folder, and the rebuild
// that shows it.
void stepPreview(RootWidget& root, preview::Step step)
{
    if (root.current_dir.empty())
        return;
    trim::page_state& counters = root.cut_item[root.current_dir];
    if (root.kihon) {
        preview::stepPhoto(counters, root.dir_info[root.current_dir].files.size(), step);
    } else {
        const auto [perPerson, perSheet] =
            sizes::get_person_num(root.trimingList(), root.cut_param->output, root.cut_param->photo_num);
        preview::stepPage(counters, perPerson, perSheet, step);
    }
    root.on_mode();
}

}  // namespace

void RootWidget::previewPhotoLoaded(const face::LoadedPhoto& photo)
{
    loadedPhoto = photo;
    if (photo.outcome == face::LoadOutcome::Loaded) {
        clock().schedule_once("make_cut_img", [this] { make_cut_img(); });
    } else if (photo.outcome == face::LoadOutcome::NoFace) {
        // The notice names the photograph as the folder set stores it; the loading picture stays.
        const trim::dir_entry& folder = dir_info[current_dir];
        openKaonashiNotice(folder.files.at(static_cast<std::size_t>(cut_item[current_dir].show_file_no)));
    }
}

void RootWidget::showUnreadablePhoto(const std::string& fileName)
{
    loadedPhoto.reset();
    kaonashi = 0;
    shownPhotoUnreadable = true;
    if (WidgetRight1* panel = previewPanel(*this))
        panel->showUnreadable(qs(preview::unreadableMessage(fileName)));
    // Nothing to adjust, and a run of the photograph on screen could only fail on it.
    if (WidgetLeft2* panel = leftPanel())
        for (QWidget* control : std::initializer_list<QWidget*>{panel->tate_slider, panel->yoko_slider, panel->kaiten_slider,
                                                                panel->daisyou_slider, panel->reset_btn, panel->set_all,
                                                                panel->saveBtn_one})
            if (control)
                control->setEnabled(false);
}

void RootWidget::showModelRefusal(const batch::ModelFailure& failure)
{
    showUnreadablePhoto({});
    if (WidgetRight1* panel = previewPanel(*this))
        panel->showUnreadable(qs(preview::unusableModelPanelMessage(failure.file)));
    showModelRefusalBox(failure);
}

void RootWidget::showModelRefusalBox(const batch::ModelFailure& failure)
{
    const std::string message = batch::unusableModelMessage(failure.file, failure.reason);
    if (shownModelRefusals.insert(message).second && services_.showError)
        services_.showError(QStringLiteral("エラー発生"), qs(message));
}

void RootWidget::on_cut_param()
{
    if (mode_ == 2 && cutpage_is_init_finished && !shownPhotoUnreadable && trimingSize && trimingSize->is_kihon != 0)
        clock().schedule_once("make_cut_img", [this] { make_cut_img(); });
}

void RootWidget::make_cut_img()
{
    clock().unschedule("make_cut_img");
    if (!previewPanel(*this) || !loadedPhoto || !loadedPhoto->cuttingInfo || current_dir.empty())
        return;
    const face::LoadedPhoto& photo = *loadedPhoto;
    shownAdjustment();  // the record exists from here on
    const PhotoParams& adjustments = cut_param->param[current_dir][photo.fileName];
    render::ComposeOptions options;
    options.render = previewRenderOptions(*this);
    options.sharpness = sharpval.value_or(0);
    options.guides = app_.guid_flag;
    render::ComposedPage composed;
    try {
        composed = render::create_cutImg(photo.resizedImg, photo.originalImg, *photo.cuttingInfo, adjustments,
                                         *trimingSize, render::ComposeMode::Preview, options);
    } catch (const render::CanvasRefused& refused) {
        // A placement that places nothing (a zoom that is no number): the panel says so rather than
        // keep the loading picture or an older placement; the reason goes to the log. The next render
        // that places the photograph shows it again.
        py::print({std::string("make_cut_img refused:"), std::string(refused.what())});
        if (WidgetRight1* panel = previewPanel(*this))
            panel->showUnreadable(qs(preview::unplaceablePhotoMessage()));
        return;
    } catch (const render::NoBackgroundImage& missing) {
        // 簡易背景変更 with nothing in back_img, or a stock image that does not decode: the studio's
        // folder is at fault, and the panel says what to look at.
        py::print({std::string("make_cut_img refused:"), std::string(missing.what())});
        if (WidgetRight1* panel = previewPanel(*this))
            panel->showUnreadable(qs(preview::noBackgroundMessage()));
        return;
    } catch (const std::exception& error) {
        // A model file that cannot serve the render (a matte that is no number): the panel and the
        // refusal box name the file, the box once; anything else is the program's fault.
        const auto model = batch::modelFailureOf(error);
        if (!model)
            throw;
        if (WidgetRight1* panel = previewPanel(*this))
            panel->showUnreadable(qs(preview::unusableModelPanelMessage(model->file)));
        showModelRefusalBox(*model);
        return;
    }
    setAspecrt = composed.aspect;
    setImg();
    if (composed.panelGrey)
        app_.set_bgcolor({*composed.panelGrey, *composed.panelGrey, *composed.panelGrey});
    showOnPreview(*this, composed.page);
}

// The image box takes the aspect of the output shown. Not the whole panel, as the pad's buttons are
// placed in fractions of the panel's width: a narrower panel would pull them onto the picture.
void RootWidget::setImg()
{
    if (WidgetRight1* panel = previewPanel(*this)) {
        panel->setFrameAspect(setAspecrt.w, setAspecrt.h);
        panel->setImageSizeHint(1);
    }
}

void RootWidget::openKaonashiNotice(const std::string& fileName)
{
    // Over a run's popup the notice would hide the run's end, and its OK rebuilds the screen under the
    // run: it waits until the operator has closed the popup.
    if (cutRun) {
        cutRun->heldNotice = fileName;
        return;
    }
    py::print({std::string("no face notice:"), fileName});
    // One notice at a time, so that the OK pressed is always that of the notice on screen: a later one
    // takes the place of one still open.
    if (kaonashi_pop)
        kaonashi_pop->dismiss();
    auto* notice = new Kaonashi_pop(this);
    kaonashi_pop = notice;
    notice->endmess()->setText(qs(preview::kaonashiMessage(fileName)));
    connect(notice->okBtn(), &QPushButton::pressed, this, [this] { closeKaonashi(); });
    notice->open();
}

void RootWidget::closeKaonashi()
{
    py::print({std::string("closeKaonashi")});
    if (!kaonashi_pop)
        return;
    kaonashi_pop->dismiss();
    on_mode();
}

// "page / pages" for a sheet, "photo / photos" for a basic size; nothing while no folder is shown.
void RootWidget::setPnum()
{
    if (current_dir.empty())
        return;
    const trim::page_state& counters = cut_item[current_dir];
    const QString text = kihon ? QStringLiteral("%1/%2").arg(counters.show_file_no + 1).arg(dir_info[current_dir].files.size())
                               : QStringLiteral("%1/%2").arg(counters.show_page_no + 1).arg(counters.all_page_cnt);
    if (WidgetLeft2* panel = leftPanel())
        panel->img_no->setText(text);
}

void RootWidget::change_slider_val(QWidget* slider)
{
    auto* control = static_cast<RealSlider*>(slider);
    const std::optional<preview::SliderKey> key = preview::sliderKey(control->key.toStdString());
    if (!key)
        return;
    const double value = control->value();
    if (*key == preview::SliderKey::Sharp) {
        sharpval = value;
        app_.set_sharp_val_property(qs(preview::sharpnessLabel(value)));
    } else if (*key == preview::SliderKey::Speed) {
        speedval = static_cast<std::int64_t>(value);
        app_.set_image_quality_property(qs(preview::qualityLabel(value)));
    } else if (shownPhotoUnreadable) {
        return;  // there is no photograph on screen to adjust
    } else if (!current_dir.empty()) {
        preview::setCorrection(shownAdjustment(), *key, value);
    }
    if (startOkCnt >= 3)
        is_moving = true;
    on_cut_param();
}

// Each correction slider that is not at 0 yet runs change_slider_val, which writes the 0.
void RootWidget::reset_pos()
{
    if (WidgetLeft2* panel = leftPanel())
        for (RealSlider* slider : {panel->tate_slider.data(), panel->yoko_slider.data(), panel->kaiten_slider.data(),
                                   panel->daisyou_slider.data()})
            if (slider)
                slider->setValue(0);
}

void RootWidget::setpos_all_imgs()
{
    if (current_dir.empty())
        return;
    const PhotoParam shown = shownAdjustment();
    const std::string& shownFile =
        dir_info[current_dir].files.at(static_cast<std::size_t>(cut_item[current_dir].show_file_no));
    preview::applyToAll(cut_param->param, dir_info, current_dir, shownFile, cut_param->output, shown);
    if (!default_val)
        default_val.emplace();
    (*default_val)[cut_param->output] = shown;
    openBusyPopup(QStringLiteral("全ての写真に反映します"));
}

render::EndOfMoveTimer& RootWidget::endOfMove()
{
    if (!endOfMove_) {
        // Renders that arm the check run on this thread (the sheet pages never move), so the timer
        // starts at once.
        endOfMove_ = std::make_unique<render::EndOfMoveTimer>(
            [this] {
                is_loop_check_start = true;
                clock().schedule_interval("move_end_chec", [this] { move_end_chec(); }, 0.075);
            },
            [this] { return services_.wallClock ? services_.wallClock() : wallClockNow(); });
    }
    return *endOfMove_;
}

void RootWidget::move_end_chec()
{
    if (LoadingPopup.holdsOpen())
        return;
    const double now = services_.wallClock ? services_.wallClock() : wallClockNow();
    if (!endOfMove().stillSince(now) || is_mouth_down || is_key_down)
        return;
    py::print({std::string("Loop CHECK END")});
    clock().unschedule("move_end_chec");
    endOfMove().stop();
    is_loop_check_start = false;
    is_moving = false;
    on_cut_param();
}

void RootWidget::on_change_dir(QWidget* spinner)
{
    const std::string text = static_cast<TextSpinner*>(spinner)->text().toStdString();
    if (org_text && *org_text == text)
        return;
    org_text = text;
    if (on_change_dir_first_flag) {
        on_change_dir_first_flag = false;  // the drop showing its first folder
        return;
    }
    // The rebuild shows "-----" once the set is empty; a text that names no folder of the set is not a
    // folder to show (the rebuild would look for its photographs and fail).
    if (!dir_info.contains(text))
        return;
    current_dir = text;
    app_.set_current_dtxt(qs(text));
    openBusyPopup(QStringLiteral("プレビューフォルダを切り替えます"));
}

void RootWidget::back_press(QWidget* button)
{
    EditnextBtnBox::arrowOf(static_cast<QPushButton*>(button))->setSource(QStringLiteral("b2.png"));
}

void RootWidget::next_press(QWidget* button)
{
    EditnextBtnBox::arrowOf(static_cast<QPushButton*>(button))->setSource(QStringLiteral("n2.png"));
}

void RootWidget::back_release(QWidget* button)
{
    if (button)
        EditnextBtnBox::arrowOf(static_cast<QPushButton*>(button))->setSource(QStringLiteral("b1.png"));
    stepPreview(*this, preview::Step::Back);
}

void RootWidget::next_release(QWidget* button)
{
    if (button)
        EditnextBtnBox::arrowOf(static_cast<QPushButton*>(button))->setSource(QStringLiteral("n1.png"));
    stepPreview(*this, preview::Step::Next);
}


}  // namespace kadrello::window
