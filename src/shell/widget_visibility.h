#pragma once
// Making a control invisible and inert without taking it out of its layout, so that nothing around
// it moves; and making it visible and usable again.
class QWidget;

namespace kadrello::shell {

// Opacity 0, then disabled.
void hide_widget(QWidget* widget);
// Opacity 1, then enabled.
void show_widget(QWidget* widget);

// The opacity that hide_widget / show_widget last gave the control (1 when never set).
double widgetOpacity(const QWidget* widget);

}  // namespace kadrello::shell
