#pragma once
// The print sizes the system knows: one photo size (`photoSizeClass`), one selectable output
// (`outPutSizeClass`: a single photo or a multi-photo sheet with its placements) and the ordered output
// list `trimingList`. Lengths are in the internal unit: centimetres for millimetre sizes, hundreds of
// pixels for pixel sizes (rendered at 254 dpi, where the two agree).
//
// Entries are shared and immutable once loaded: a loader thread or a run may keep using an entry of an
// earlier load while the user-interface thread loads a new list.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kadrello::sizes {

inline constexpr const char* kBuiltinSizeName = "sys_3cm×4cm";
inline constexpr const char* kManualSetName = "手動設定";

struct photoSizeClass {
    photoSizeClass(std::string name, double w, double h, double zh, double xh, double yh,
                   const std::string& guid_yoko_str = "", const std::string& guid_tate_str = "",
                   double margin = 0, std::string px_mode = "mm");

    std::string name;
    double w;           // full width, margins included
    double h;           // full height, margins included
    double zoom_hosei;  // head-size factor applied to the automatic zoom
    double x_hosei;     // horizontal offset, percent of the width (0 for every built size)
    double y_hosei;     // vertical offset, percent of the height: puts the crown where the size wants it
    std::string px_mode;  // "mm" or "px"
    bool margin;          // the size has a margin (already contained in w, h and the guides)
    std::vector<std::string> guid_yoko;  // horizontal guide positions from the top edge, as decimal texts
    std::vector<std::string> guid_tate;  // vertical guide positions from the left edge
};
using PhotoSizePtr = std::shared_ptr<const photoSizeClass>;

// One placement on an output: the photo size, its rotation in degrees and its centre [x, y] with y
// counted from the bottom edge of the print.
struct photoSlot {
    PhotoSizePtr photo;
    int deg = 0;
    std::array<double, 2> centerPos{};
};

// Where a sheet prints its caption: centre x and y from the left and top edges (internal unit), the
// rotation text as written in the table, and the text size as written (a length in cm).
struct CaptionPlacement {
    double x = 0;
    double y = 0;
    std::string rotation;
    std::string size;
};

class outPutSizeClass {
public:
    outPutSizeClass(std::string name, double w, double h, int is_kihon,
                    std::optional<std::string> imgFilePath = std::nullopt,
                    std::optional<CaptionPlacement> strInfo = std::nullopt, std::string px_mode = "mm");

    // Adds a slot centred at centerPos, given with y from the top edge. The y of the caller's pair is
    // turned to count from the bottom edge as well, as the slot stores it.
    void addPlistByCenter(PhotoSizePtr photo, int deg, std::array<double, 2>& centerPos);

    std::string name;
    double w;
    double h;
    // No value: a basic size or a built-in entry. Empty text: a sheet without background. Otherwise the
    // full path of the sheet's background image.
    std::optional<std::string> imgFilePath;
    int is_kihon;  // 1 for one photograph on its own print, 0 for a sheet
    std::vector<photoSlot> plist;
    std::optional<CaptionPlacement> strInfo;
    std::string px_mode;
};
using OutputEntryPtr = std::shared_ptr<const outPutSizeClass>;
using TrimingList = std::vector<OutputEntryPtr>;

struct TextSetting {
    std::string notrim = "カットしない【原寸】";  // name of the actual-size entry
    std::string notrim_mini_text = "(原寸)";       // stands for the size in an actual-size output folder name
};

// Everything one successful load yields. The window keeps one and replaces it whole.
struct SizeCatalogue {
    TrimingList trimingList;
    TextSetting text_setting;
    std::vector<std::string> dpi_setting_org;  // "300dpi", ... as read from "dpi.txt"
};

// The two fixed entries: the 3 × 4 cm size the system crops for itself, and the actual-size entry.
PhotoSizePtr makeBuiltinPhotoSize();
PhotoSizePtr makeActualSizePhotoSize(const std::string& notrim);
// A single-photo entry holding `photo` in one slot at rotation 0, centred at centre (y from the top).
std::shared_ptr<outPutSizeClass> makeSinglePhotoEntry(const PhotoSizePtr& photo, std::array<double, 2> centre);

}  // namespace kadrello::sizes
