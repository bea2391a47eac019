#include "shell/widget_visibility.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace kadrello::shell {
namespace {

// An opacity effect instead of setVisible(false): a hidden widget would give its space away.
void setOpacity(QWidget* widget, double opacity)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

}  // namespace

void hide_widget(QWidget* widget)
{
    setOpacity(widget, 0.0);
    widget->setEnabled(false);
}

void show_widget(QWidget* widget)
{
    setOpacity(widget, 1.0);
    widget->setEnabled(true);
}

double widgetOpacity(const QWidget* widget)
{
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

}  // namespace kadrello::shell
