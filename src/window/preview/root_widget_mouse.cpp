// RootWidget's mouse adjustment on the preview: a wheel notch scales the shown photograph, a drag with
// the right button turns it, a drag with any other button moves it. Each change goes into the shown
// photograph's adjustment record and onto its slider, and asks for a redraw. The panel hands every
// mouse event it sees to these handlers, also one beside the image: any press marks the mouse as held
// (the end-of-move redraw waits for its release), only a press on the image starts a drag.
#include <QMouseEvent>
#include <QWheelEvent>

#include "preview/mouse_adjust.h"
#include "window/ui/left_panel.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {

// The mouse acts on a basic size with a folder shown, once the screen is built, unless the shown
// photograph could not be read.
bool RootWidget::mouseGateOpen() const
{
    return startOkCnt >= 3 && !current_dir.empty() && kihon && !shownPhotoUnreadable;
}

// scroll: +1 a notch away from the operator, -1 towards, 0 a button press.
void RootWidget::touchDown(QWidget* image, QPointF globalPos, Qt::MouseButton button, int scroll)
{
    if (!mouseGateOpen())
        return;
    is_mouth_down = true;
    if (!QRectF(image->rect()).contains(image->mapFromGlobal(globalPos)))
        return;
    const QPointF windowPos = window()->mapFromGlobal(globalPos);
    is_moving = true;
    PhotoParam& record = shownAdjustment();
    WidgetLeft2* panel = leftPanel();
    if (scroll != 0) {
        record.daisyou = preview::wheelDaisyou(record.daisyou, scroll, pressed_keys.contains("shift"));
        on_cut_param();
        if (panel && panel->daisyou_slider)
            panel->daisyou_slider->setValue(record.daisyou);
    } else if (button == Qt::RightButton) {
        drag.rotate_mode = preview::rotateModeFor(windowPos.x(), window()->width());
        drag.startPos = {windowPos.x(), windowPos.y(), 0, 0, record.kaiten};
        drag.mode1Mode = preview::DragMode::Rotate;
    } else {
        drag.startPos = {windowPos.x(), windowPos.y(), record.yoko, record.tate, 0};
        drag.mode1Mode = preview::DragMode::Move;
        const QSize texture = static_cast<ImageView*>(image)->pictureSize();
        const auto shown = preview::shownSize(texture.width(), texture.height(), image->height());
        drag.show_img_width = shown ? shown->first : 0;
        drag.show_img_height = shown ? shown->second : 0;
    }
}

void RootWidget::touchUp()
{
    if (!mouseGateOpen())
        return;
    drag.mode1Mode.reset();
    is_mouth_down = false;
}

// A button held anywhere in the window, on a slider of the left panel too, holds back the end-of-move
// redraw until it is let go; the preview panel's own handlers see only its part of the window. Seen on
// every widget a press passes through on its way up, and setting the flag again changes nothing.
void RootWidget::followMouseButtons(QObject* watched, QEvent* event)
{
    const bool press = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
    if (!press && event->type() != QEvent::MouseButtonRelease)
        return;
    if (!watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != window() || !mouseGateOpen())
        return;
    if (press)
        is_mouth_down = true;
    else
        touchUp();
}

void RootWidget::imgOn_down(QWidget* image, QMouseEvent* event)
{
    touchDown(image, event->globalPosition(), event->button(), 0);
}

void RootWidget::imgOn_move(QWidget*, QMouseEvent* event)
{
    if (!mouseGateOpen() || !drag.mode1Mode)
        return;
    // Positions in the window's pixels; the event's own coordinates are those of the panel part it hit.
    const QPointF at = window()->mapFromGlobal(event->globalPosition());
    PhotoParam& record = shownAdjustment();
    WidgetLeft2* panel = leftPanel();
    if (*drag.mode1Mode == preview::DragMode::Move) {
        // Without a picture on screen there is no size to follow; the press measured none.
        if (drag.show_img_height <= 0 || drag.show_img_width <= 0)
            return;
        const auto [yoko, tate] = preview::moveDrag(drag, at.x(), at.y());
        record.yoko = yoko;
        record.tate = tate;
        if (panel && panel->yoko_slider) {
            panel->yoko_slider->setValue(yoko);
            panel->tate_slider->setValue(tate);
        }
    } else {
        const double kaiten = preview::rotateDrag(drag, at.y(), pressed_keys.contains("shift"));
        record.kaiten = kaiten;
        if (panel && panel->kaiten_slider)
            panel->kaiten_slider->setValue(kaiten);
    }
    on_cut_param();
}

void RootWidget::imgOn_up(QWidget*, QMouseEvent*)
{
    touchUp();
}

// Each whole notch is a press and a release of a scroll button, as a wheel reports itself: the release
// ends a drag in progress. A sideways notch presses no scroll button of ours: it starts (and at once
// ends) a move drag.
void RootWidget::imgOn_wheel(QWidget* image, QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    const bool sideways = delta.y() == 0;
    const int notches = wheelNotches_.feed(sideways ? delta.x() : delta.y());
    for (int i = 0; i < std::abs(notches); ++i) {
        touchDown(image, event->globalPosition(), Qt::NoButton, sideways ? 0 : (notches > 0 ? 1 : -1));
        touchUp();
    }
}

}  // namespace kadrello::window
