/*
 * Keeps sizes and fonts proportional by recomputing them from the current size of a widget. A
 * follower object filters the reference's resize events and passes each new height to a callback,
 * while the box stores one placement rule per child and reapplies the rules in relayout(). Both
 * work at once on registration and again on resize, so callers need no separate first layout.
 */
#include "window/ui/scaling.h"

#include <QEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kadrello::window {
namespace {

// Created as a child of the owner, so Qt deletes it and drops its event filter when the owner
// goes.
class HeightFollower : public QObject {
public:
    HeightFollower(QWidget* reference, QObject* owner, std::function<void(double)> apply)
        : QObject(owner), reference_(reference), apply_(std::move(apply))
    {
        reference->installEventFilter(this);
        apply_(reference->height());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == reference_ && event->type() == QEvent::Resize)
            apply_(reference_->height());
        // Returning false lets the reference handle its own resize as usual.
        return false;
    }

private:
    QPointer<QWidget> reference_;
    std::function<void(double)> apply_;
};

}  // namespace

void followHeight(QWidget* reference, QObject* owner, std::function<void(double)> apply)
{
    new HeightFollower(reference, owner, std::move(apply));
}

QFont pixelFont(const QWidget* widget, double pixels)
{
    QFont font = widget->font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
    return font;
}

void setPixelFont(QWidget* widget, double pixels)
{
    widget->setFont(pixelFont(widget, pixels));
}

void FloatBox::placeAt(QWidget* child, double w, double h, double x, double y)
{
    place(child, {[w, h](QSizeF box) { return QSizeF(box.width() * w, box.height() * h); }, x, y, false});
}

void FloatBox::placeCentred(QWidget* child, double w, double h, double centreX, double centreY)
{
    place(child, {[w, h](QSizeF box) { return QSizeF(box.width() * w, box.height() * h); }, centreX, centreY, true});
}

void FloatBox::place(QWidget* child, Placement placement)
{
    child->setParent(this);
    children_.emplace_back(child, std::move(placement));
    relayout();
}

void FloatBox::relayout()
{
    const QSizeF box = size();
    for (auto& [child, placement] : children_) {
        // Entries of deleted or reparented children stay in the list and are passed over here.
        if (!child || child->parent() != this)
            continue;
        const QSizeF childSize = placement.size(box);
        double left = box.width() * placement.x;
        double bottom = box.height() * placement.y;
        if (placement.centred) {
            left -= childSize.width() / 2;
            bottom -= childSize.height() / 2;
        }
        // Qt counts y from the top, so the bottom offset is turned round: box height 200, y 0.1
        // and child height 40 give bottom 20 and top 140.
        const double top = box.height() - bottom - childSize.height();
        child->setGeometry(QRectF(left, top, childSize.width(), childSize.height()).toRect());
    }
}

void FloatBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void fillBackground(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

}  // namespace kadrello::window
