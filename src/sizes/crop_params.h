#pragma once
// How a print size places the head: from width, height, margin, head size (crown to chin) and the
// distance from the top edge to the crown, the output size with margins, the head-size factor and the
// vertical offset that brings the crown to its place. The automatic placement of a photograph fills a
// 3 × 4 head frame in which the head takes 0.6406666667 of the height with the crown 0.273 / 3.3 of the
// height below the top; the factors below turn that frame into the size asked for.
#include <optional>
#include <string>

namespace kadrello::sizes {

// One size as a table row or the manual dialog gives it, in table units (mm, or px for pixel sizes).
struct SizeInput {
    double width = 0;
    double height = 0;
    double margin = 0;
    double head = 0;  // crown to chin
    double top = 0;   // top edge of the photo (margin excluded) to the crown
};

struct CropParams {
    double margin = 0;
    double head_size = 0;
    double head_top_pos = 0;  // crown from the top edge of the output, margin included
    double yoko_size = 0;     // output width, margins included
    double tate_size = 0;     // output height, margins included
    double x_hosei = 0;
    double zoom_hosei = 0;
    double y_hosei = 0;
};

// mode_hosei is 1 for millimetres and 0.1 for pixels: a length L becomes (L / 10) × mode_hosei.
// A total height of 0 fails with SizeTableError("float division by zero").
CropParams computeCropParams(const SizeInput& size, double mode_hosei);

// Default guides: vertical at the photo's left edge, centre and right edge; horizontal at the photo's
// top edge, crown, chin and bottom edge (only centre, crown and chin without margin). Joined by ":".
std::string defaultVerticalGuides(const CropParams& p);
std::string defaultHorizontalGuides(const CropParams& p);

}  // namespace kadrello::sizes
