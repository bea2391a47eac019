#pragma once
// The mouse on the preview: a wheel notch scales the shown photograph, a drag with the right button
// turns it, a drag with any other button moves it. A drag counts from the press (position and the
// record's values then), never from the previous move, so bringing the pointer back to the press point
// restores the values of the press.
//
// Positions are window pixels with y growing downward (the toolkit's convention); the formulas below
// turn that into the operator's sense: dragging up lowers `tate` (the photograph moves up) and, left
// of the rotation line, turns it one way, right of it the other.
#include <optional>
#include <utility>

#include "core/photo_param.h"

namespace kadrello::preview {

enum class DragMode { Rotate = 2, Move = 3 };

// The press that started the drag in progress.
struct DragStart {
    double x = 0, y = 0;                                  // touch
    double start_param_yoko = 0, start_param_tate = 0;    // move drag
    double start_param_kaiten = 0;                        // rotation drag
};

struct DragState {
    std::optional<DragMode> mode1Mode;  // none: no drag in progress
    DragStart startPos;
    int rotate_mode = 2;                // 1: the rotation drag began right of the line
    double show_img_height = 0;         // texture height at the press (pixels)
    double show_img_width = 0;          // texture width as shown at the widget's height
};

// One wheel notch: +1 away from the operator (scales up), -1 towards; a fifth of it with shift.
double wheelDaisyou(double daisyou, int direction, bool shift);
// 1 when the press lies right of two thirds of the window width, else 2 (on the line: 2).
int rotateModeFor(double x, double windowWidth);
// The sizes a move drag divides by: the texture's height, and its width scaled to the widget's height.
// Nothing without a texture (a drag then has nothing to follow).
std::optional<std::pair<double, double>> shownSize(double textureWidth, double textureHeight, double widgetHeight);
// `yoko` and `tate` of a move drag with the pointer at (x, y).
std::pair<double, double> moveDrag(const DragState& drag, double x, double y);
// `kaiten` of a rotation drag with the pointer at height y; only vertical movement counts.
double rotateDrag(const DragState& drag, double y, bool shift);

// Wheel deltas arrive in eighths of a degree, 120 to a notch on a stepped wheel and in smaller pieces
// on a smooth one; this adds them up and hands out whole notches (positive: away from the operator).
class WheelNotches {
public:
    int feed(int angleDelta);

private:
    int remainder_ = 0;
};

}  // namespace kadrello::preview
