/*
 * Computes new adjustment values from wheel and pointer input and returns them, leaving the
 * storing to the caller. Drags work from the values saved at the press, while the notch counter
 * carries its unspent part from call to call.
 */
#include "preview/mouse_adjust.h"

namespace kadrello::preview {

double wheelDaisyou(double daisyou, int direction, bool shift)
{
    const double factor = shift ? 0.2 : 1;
    // A notch changes the value by 5, or by 1 with shift.
    return daisyou + ((direction * 0.2) * 25) * factor;
}

int rotateModeFor(double x, double windowWidth)
{
    return x > windowWidth * 0.6666666666666666 ? 1 : 2;
}

std::optional<std::pair<double, double>> shownSize(double textureWidth, double textureHeight, double widgetHeight)
{
    if (textureWidth <= 0 || textureHeight <= 0 || widgetHeight <= 0)
        return std::nullopt;
    return std::pair{textureWidth * (widgetHeight / textureHeight), textureHeight};
}

std::pair<double, double> moveDrag(const DragState& drag, double x, double y)
{
    const DragStart& start = drag.startPos;
    // The offset is a percentage of the shown width: 50 pixels on a width of 500 add 10.
    const double yoko = start.start_param_yoko + (x - start.x) / drag.show_img_width * 100;
    // y grows downward here: a drag downward raises tate.
    const double tate = start.start_param_tate + (y - start.y) / drag.show_img_height * 100;
    return {yoko, tate};
}

double rotateDrag(const DragState& drag, double y, bool shift)
{
    double upward = drag.startPos.y - y;
    if (shift)
        upward *= 0.2;
    if (drag.rotate_mode == 1)
        upward *= -1;
    return drag.startPos.start_param_kaiten + 4.0 * upward;
}

int WheelNotches::feed(int angleDelta)
{
    // A reversed direction starts a new count, so half a notch one way does not swallow the next.
    if ((remainder_ > 0 && angleDelta < 0) || (remainder_ < 0 && angleDelta > 0))
        remainder_ = 0;
    remainder_ += angleDelta;
    // Division truncates toward zero, so the rest keeps its sign: -150 gives -1 and leaves -30.
    const int notches = remainder_ / 120;
    remainder_ -= notches * 120;
    return notches;
}

}  // namespace kadrello::preview
