// RootWidget's preview and adjustment methods: the hand-over of a finished load to the preview panel,
// the render of the shown photograph, the no-face notice, the photo counter, and the handlers of the
// sliders, the pad, the keys, the mouse on the preview and the photo navigation.
#include <QImage>
#include <QLabel>

#include "core/pyformat.h"
#include "preview/preview_text.h"
#include "preview/ui/kaonashi_pop.h"
#include "preview/ui/preview_panel.h"
#include "shell/app_object.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
render::SlotRenderOptions previewRenderOptions(RootWidget& root)
{
    shell::TestBoxLayoutApp& app = root.app();
    render::SlotRenderOptions options;
    options.replaceBackground = app.delbg_check_state() == QLatin1String("down");
    if (const auto found = app.back_list_data.find(app.current_back()); found != app.back_list_data.end())
        options.background.image = found->second;
    options.background.strengthText = app.current_kyoudo().toStdString();
    options.moving = root.is_moving || root.is_key_down;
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
}

namespace {

WidgetRight1* previewPanel(RootWidget& root)
{
    return qobject_cast<WidgetRight1*>(root.rightPanel());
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

void RootWidget::on_cut_param()
{
    if (mode_ == 2 && cutpage_is_init_finished && trimingSize && trimingSize->is_kihon != 0)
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
    const render::ComposedPage composed = render::create_cutImg(photo.resizedImg, photo.originalImg, *photo.cuttingInfo,
                                                                adjustments, *trimingSize,
                                                                render::ComposeMode::Preview, options);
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
    auto* notice = new Kaonashi_pop(this);
    kaonashi_pop = notice;
    notice->endmess()->setText(QString::fromStdString(preview::kaonashiMessage(fileName)));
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

void RootWidget::change_slider_val(QWidget*) {}
void RootWidget::reset_pos() {}
void RootWidget::setpos_all_imgs() {}
void RootWidget::on_change_dir(QWidget*) {}
void RootWidget::back_press(QWidget*) {}
void RootWidget::back_release(QWidget*) {}
void RootWidget::next_press(QWidget*) {}
void RootWidget::next_release(QWidget*) {}
void RootWidget::nbutm_press(QWidget*) {}
void RootWidget::nbutm_press_up(QWidget*) {}
void RootWidget::imgOn_down(QWidget*, QMouseEvent*) {}
void RootWidget::imgOn_move(QWidget*, QMouseEvent*) {}
void RootWidget::imgOn_up(QWidget*, QMouseEvent*) {}
void RootWidget::key_down(QKeyEvent*) {}
void RootWidget::key_up(QKeyEvent*) {}

}  // namespace kadrello::window
