#pragma once
// The caption of a sheet: the folder name and the photographs' name, printed in black at the place
// and turn the sheet table gives, in the Japanese font.
#include <string>

#include <opencv2/core.hpp>

#include "sizes/size_records.h"

namespace kadrello::batch {

// The caption's text: folder + " " + names, or whichever of the two is switched on and not empty.
std::string captionText(const std::string& folderName, const std::string& names, bool printFolder, bool printNames);

// The caption's turn from the table's text, as a multiple of 90 in 0 .. 270 ("-90" is 270).
int captionAngle(const std::string& rotationText);

// Centre of the caption in the sheet turned by `angle` (clockwise), in pixels, from the position in
// centimetres from the left and top edges of the upright `sheetW` × `sheetH` cm sheet.
cv::Point captionCentre(const sizes::CaptionPlacement& place, int angle, double sheetW, double sheetH, int dpi);

// Prints `text` on `sheet` (BGR, top row first, upright) as the placement says: the sheet is turned
// so the text runs along the turned sheet's rows, the text is centred on its point, and the sheet is
// turned back. The font size is the placement's size in centimetres at `dpi`. Empty text: nothing.
// Throws when the font cannot be read or a number of the placement cannot be read.
void drawCaption(cv::Mat& sheet, const std::string& text, const sizes::CaptionPlacement& place, double sheetW,
                 double sheetH, int dpi, const std::string& fontPath);

// Draws `text` in black, antialiased, with its advance width centred on `centre.x` and the middle of
// the font's ascender and descender on `centre.y`; the first face of the font file at `pixelSize`.
void drawTextCentred(cv::Mat& image, const std::string& text, cv::Point centre, int pixelSize,
                     const std::string& fontPath);

}  // namespace kadrello::batch
