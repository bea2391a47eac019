/*
 * Prints one line of black text on a BGR sheet with FreeType. A placement in centimetres becomes a
 * turn, a centre and a font size in pixels; the sheet is turned, the text drawn along its rows,
 * and the sheet turned back. Drawing first lays the glyphs out to learn the width, then renders
 * them one by one and blends their coverage into the picture. Lengths inside the text are in
 * FreeType's 26.6 fixed point, 64 units to a pixel, and drop to whole pixels only when a glyph is
 * placed.
 */
#include "batch/caption.h"

#include <memory>
#include <stdexcept>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <opencv2/core.hpp>

#include "core/number_text.h"
#include "core/pyarith.h"
#include "core/text_codec.h"

namespace kadrello::batch {
namespace {

// Centimetres to whole pixels at `dpi`: 10 cm at 300 dpi is 1181.1, so 1181.
int px(double cm, int dpi)
{
    return static_cast<int>(py::round(cm / 2.54 * dpi));
}

// Quarter turns clockwise.
void turnClockwise(cv::Mat& image, int quarters)
{
    static const cv::RotateFlags codes[] = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_COUNTERCLOCKWISE};
    // `quarters` must not be negative: the remainder would be negative too and index before the
    // table. Odd turns swap the picture's width and height.
    const int q = quarters % 4;
    if (q != 0)
        cv::rotate(image, image, codes[q - 1]);
}

// File names are bytes: a name that is not UTF-8 still gets a caption, its stray bytes as Latin-1.
std::u32string codePoints(const std::string& text)
{
    try {
        return decodeUtf8(text);
    } catch (const std::exception&) {
        return std::u32string(text.begin(), text.end());
    }
}

// Owns one FreeType library and one face opened in it, so both last exactly as long as the text is
// being drawn.
struct FreeTypeFace {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FreeTypeFace(const std::string& path, int pixelSize)
    {
        if (FT_Init_FreeType(&library) != 0)
            throw std::runtime_error("FreeType cannot start");
        std::string failure;
        if (FT_New_Face(library, path.c_str(), 0, &face) != 0)
            failure = "cannot open resource: '" + path + "'";
        else if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize)) != 0)
            failure = "invalid font size " + std::to_string(pixelSize);
        if (!failure.empty()) {
            release();  // a constructor that throws gets no destructor call
            throw std::runtime_error(failure);
        }
    }
    ~FreeTypeFace() { release(); }
    // The face goes before the library it belongs to. Clearing both pointers makes a second call
    // do nothing.
    void release()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
        face = nullptr;
        library = nullptr;
    }
    // A copy would release the same handles twice.
    FreeTypeFace(const FreeTypeFace&) = delete;
    FreeTypeFace& operator=(const FreeTypeFace&) = delete;
};

// Pen advances in 26.6 fixed point: glyph advances plus the font's kerning.
struct Layout {
    // Glyph indices; `penX` runs parallel to them and holds each glyph's start measured from the
    // text's left edge.
    std::vector<FT_UInt> glyphs;
    std::vector<FT_Pos> penX;
    FT_Pos width = 0;
};

// Walks the text once with a pen. Advances of 640 and 512 with a kerning of -64 between them give
// starts 0 and 576 and a width of 1088, which is 17 pixels. Empty text has width 0.
Layout layOut(FT_Face face, const std::u32string& text)
{
    Layout layout;
    FT_UInt previous = 0;
    FT_Pos pen = 0;
    for (const char32_t cp : text) {
        const FT_UInt glyph = FT_Get_Char_Index(face, cp);
        // Glyph 0 is the font's missing-character glyph, so neither the first character nor one
        // that follows a missing character is kerned.
        if (previous != 0 && FT_HAS_KERNING(face)) {
            FT_Vector kerning{};
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kerning);
            pen += kerning.x;
        }
        // Loading fills the face's glyph slot, from which the advance is read below.
        if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0)
            throw std::runtime_error("cannot load a glyph");
        layout.glyphs.push_back(glyph);
        layout.penX.push_back(pen);
        pen += face->glyph->advance.x;
        previous = glyph;
    }
    layout.width = pen;
    return layout;
}

// Black ink over the picture through the glyph's coverage.
void blitBlack(cv::Mat& image, const FT_Bitmap& bitmap, int left, int top)
{
    for (unsigned row = 0; row < bitmap.rows; ++row) {
        const int y = top + static_cast<int>(row);
        if (y < 0 || y >= image.rows)
            continue;
        // Rows are stepped by `pitch`, not by width, because FreeType may pad them.
        const unsigned char* coverage = bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
        for (unsigned col = 0; col < bitmap.width; ++col) {
            const int x = left + static_cast<int>(col);
            if (x < 0 || x >= image.cols || coverage[col] == 0)
                continue;
            cv::Vec3b& pixel = image.at<cv::Vec3b>(y, x);
            // Full coverage leaves 0 of the old colour; adding 127 rounds to nearest. A channel of
            // 200 under coverage 128 keeps 127/255 of itself and becomes 100.
            const int keep = 255 - coverage[col];
            for (int c = 0; c < 3; ++c)
                pixel[c] = static_cast<uchar>((pixel[c] * keep + 127) / 255);
        }
    }
}

}  // namespace

std::string captionText(const std::string& folderName, const std::string& names, bool printFolder, bool printNames)
{
    const std::string folderPart = printFolder ? folderName : "";
    const std::string namePart = printNames ? names : "";
    if (!folderPart.empty() && !namePart.empty())
        return folderPart + " " + namePart;
    return folderPart.empty() ? namePart : folderPart;
}

int captionAngle(const std::string& rotationText)
{
    const int angle = static_cast<int>(py::toFloat(rotationText));
    // The integer division drops the part below a quarter turn, so "135" gives 90 and "-45" gives
    // 0. The floor modulo then keeps the result non-negative, as the quarter-turn code needs.
    return static_cast<int>(py::floorMod(static_cast<std::int64_t>(angle / 90 * 90), 360));
}

cv::Point captionCentre(const sizes::CaptionPlacement& place, int angle, double sheetW, double sheetH, int dpi)
{
    const double x = place.x;
    const double y = place.y;
    // On a 10 × 15 cm sheet the point (2, 3) moves to (12, 2) after one quarter turn, (8, 12)
    // after two and (3, 8) after three.
    switch (angle / 90) {
    case 1:
        return {px(sheetH - y, dpi), px(x, dpi)};
    case 2:
        return {px(sheetW - x, dpi), px(sheetH - y, dpi)};
    case 3:
        return {px(y, dpi), px(sheetW - x, dpi)};
    default:
        return {px(x, dpi), px(y, dpi)};
    }
}

void drawCaption(cv::Mat& sheet, const std::string& text, const sizes::CaptionPlacement& place, double sheetW,
                 double sheetH, int dpi, const std::string& fontPath, double scaleDown)
{
    // The placement's numbers are read before the first turn, so one that cannot be read throws
    // while the sheet is still upright.
    const int angle = captionAngle(place.rotation);
    // `scaleDown` shrinks size and position alike for a reduced sheet and must not be 0: 0.5 cm at
    // 300 dpi with a scale of 4 is 14.8, so 15 pixels.
    const int pixelSize = static_cast<int>(py::round(py::toFloat(place.size) / 2.54 * dpi / scaleDown));
    const cv::Point atDpi = captionCentre(place, angle, sheetW, sheetH, dpi);
    const cv::Point centre(static_cast<int>(py::round(atDpi.x / scaleDown)),
                           static_cast<int>(py::round(atDpi.y / scaleDown)));
    turnClockwise(sheet, angle / 90);
    if (!text.empty())
        drawTextCentred(sheet, text, centre, std::max(pixelSize, 1), fontPath);
    // Completes the circle: one quarter turn is followed by three more, and angle 0 gives 4 % 4,
    // no turn at all.
    turnClockwise(sheet, (4 - angle / 90) % 4);
}

void drawTextCentred(cv::Mat& image, const std::string& text, cv::Point centre, int pixelSize,
                     const std::string& fontPath)
{
    FreeTypeFace font(fontPath, pixelSize);
    const Layout layout = layOut(font.face, codePoints(text));
    const FT_Size_Metrics& metrics = font.face->size->metrics;
    // 26.6 fixed point: the text's left edge and its baseline.
    const FT_Pos originX = static_cast<FT_Pos>(centre.x) * 64 - layout.width / 2;
    // The descender is negative and y grows downwards. With an ascender of 22 pixels and a
    // descender of -6 the baseline lies 8 pixels below the centre.
    const FT_Pos baseline = static_cast<FT_Pos>(centre.y) * 64 + (metrics.ascender + metrics.descender) / 2;
    for (std::size_t i = 0; i < layout.glyphs.size(); ++i) {
        // The face has a single glyph slot that each load overwrites, so every glyph is loaded
        // again here and blended before the next one.
        if (FT_Load_Glyph(font.face, layout.glyphs[i], FT_LOAD_RENDER) != 0)
            throw std::runtime_error("cannot render a glyph");
        const FT_GlyphSlot slot = font.face->glyph;
        const int left = static_cast<int>((originX + layout.penX[i]) >> 6) + slot->bitmap_left;
        const int top = static_cast<int>(baseline >> 6) - slot->bitmap_top;
        blitBlack(image, slot->bitmap, left, top);
    }
}

}  // namespace kadrello::batch
