/*
 * Lays a popup over the whole top-level window, dimming it and keeping mouse and key input from
 * what lies beneath. open() shows the layer and sends opened once, after the first paint or
 * without waiting for one if the window is not on screen. dismiss() hides it, sends dismissed and
 * schedules its deletion, so a popup serves for one showing. ModalSlot tracks the current popup
 * and a kept one that replacement leaves open.
 */
#include "window/ui/modal_view.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "window/ui/scaling.h"
#include "window/ui/widgets.h"

namespace kadrello::window {

ModalView::ModalView(QWidget* host) : QWidget(host->window())
{
    setObjectName(QStringLiteral("ModalView"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("body"));
    fillBackground(body_, Qt::white);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    // The popup is in no layout, so it watches the window's resizes itself to go on covering it.
    parentWidget()->installEventFilter(this);
    hide();
}

QLabel* ModalView::addTitleBand(const QString& text)
{
    messLabel_ = new QLabel(text, body_);
    messLabel_->setObjectName(QStringLiteral("messLabel"));
    messLabel_->setAlignment(Qt::AlignCenter);
    messLabel_->setFixedHeight(100);
    messLabel_->setStyleSheet(QStringLiteral("background: %1; color: #FFFFFF;").arg(kRed));
    followHeight(body_, messLabel_, [label = messLabel_](double h) { setPixelFont(label, h * 0.07); });
    bodyLayout_->addWidget(messLabel_);
    return messLabel_;
}

void ModalView::open()
{
    fitToWindow();
    open_ = true;
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
    // A window that is not on screen never paints: the popup counts as shown at once.
    if (!window()->isVisible() && !openedSent_) {
        openedSent_ = true;
        QMetaObject::invokeMethod(this, &ModalView::opened, Qt::QueuedConnection);
    }
}

void ModalView::dismiss()
{
    // A popup that was never opened or is already dismissed is left alone, so dismissed goes out
    // once.
    if (!open_)
        return;
    open_ = false;
    hide();
    emit dismissed();
    deleteLater();
}

void ModalView::fitToWindow()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
}

bool ModalView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        // Escape, Tab and clicks beside the body are eaten: only code closes a popup.
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

bool ModalView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitToWindow();
    return QWidget::eventFilter(watched, event);
}

void ModalView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 178));  // the dimmed window
    if (open_ && !openedSent_) {
        openedSent_ = true;
        // Queued, so that the receivers run after this paint event is over, not inside it.
        QMetaObject::invokeMethod(this, &ModalView::opened, Qt::QueuedConnection);
    }
}

void ModalView::setBodyShare(double width, double height)
{
    // Stored only: the body takes the new shares at the next resize event.
    widthShare_ = width;
    heightShare_ = height;
}

void ModalView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // With a window of 1000 by 800 and shares of 0.8 and 0.5, the body is 800 by 400 at (100,
    // 200).
    const double w = width() * widthShare_, h = height() * heightShare_;
    body_->setGeometry(QRectF((width() - w) / 2, (height() - h) / 2, w, h).toRect());
}

LoadingPopup::LoadingPopup(QWidget* host) : ModalView(host)
{
    setObjectName(QStringLiteral("LoadingPopup"));
    addTitleBand(QStringLiteral("保存処理中です。お待ちください"));
    auto* box = new FloatBox(body());
    messbox_ = box;
    messbox_->setObjectName(QStringLiteral("messbox"));
    auto* animation = new ImageView(QStringLiteral("loading.gif"), box);
    animation->setObjectName(QStringLiteral("loading"));
    box->place(animation, {[](QSizeF area) { return QSizeF(area.height() / 2, area.height() / 2); }, 0.5, 0.5, true});
    bodyLayout()->addWidget(messbox_, 1);
}

void ModalSlot::put(ModalView* popup)
{
    // Putting the same popup again must not close it, and a kept popup stays open while another
    // becomes current.
    if (popup_ && popup_ != popup && popup_ != kept_)
        popup_->dismiss();
    popup_ = popup;
}

void ModalSlot::keep(ModalView* popup)
{
    put(popup);
    kept_ = popup;
}

void ModalSlot::dismissAndClear()
{
    if (popup_ && popup_ != kept_)
        popup_->dismiss();
    // The slot falls back to the kept popup while that is still open, otherwise to null.
    popup_ = kept_ && kept_->isOpen() ? kept_ : nullptr;
}

void ModalSlot::closeKept()
{
    if (!kept_)
        return;
    // Cleared before the dismissal, so that the slot no longer names this popup as current when
    // dismissed goes out.
    if (popup_ == kept_)
        popup_.clear();
    kept_->dismiss();
    kept_.clear();
}

}  // namespace kadrello::window
