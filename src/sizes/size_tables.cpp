/*
 * Turns the rows of the basic-size and sheet tables into photo sizes and output entries, gathered
 * in one SizeSetReading. The basic table has to be read first, because a sheet row finds its
 * photographs by the names that the basic rows registered. A sheet row is checked in full by a
 * short-lived reader object before its entry joins the list. The first row that fails a check
 * throws SizeTableError and ends the load, and entries of earlier rows stay in the reading, so the
 * caller has to drop it as a whole.
 */
#include "sizes/size_tables.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/pyformat.h"
#include "core/text_codec.h"
#include "sizes/crop_params.h"
#include "sizes/size_errors.h"

namespace kadrello::sizes {
namespace {

const std::u32string& cell(const TableRecord& row, std::size_t index)
{
    // A row shorter than the columns read from it ends in an error the operator sees, not in a
    // read past its end. The returned reference lives only as long as the row.
    if (index >= row.size())
        throw SizeTableError("list index out of range");
    return row[index];
}

// The name alone decides the mode, which then sets the scale of every length in the same row.
std::string modeOf(std::u32string_view name)
{
    return isPixelName(name) ? "px" : "mm";
}

double modeFactor(const std::string& mode)
{
    // Applied after the division by 10: 35 mm gives 3.5 × 1 = 3.5 cm, and 350 px gives 35 × 0.1 =
    // 3.5 hundreds of pixels.
    return mode == "px" ? 0.1 : 1.0;
}

// ---- basic sizes --------------------------------------------------------------------------------

std::string basicMessage(const SizeSetReading& reading, const std::u32string& name, const std::string& tail)
{
    return "「" + reading.setName + "」の基本サイズ [" + encodeUtf8(name) + tail;
}

// A listed guide cell "20:50" becomes margin, each item shifted by the margin, and full size − margin.
std::string listedGuides(const std::u32string& text, double margin, double fullSize, double mode_hosei,
                         const std::string& errorMessage)
{
    // With margin 0.2 and full size 8.4, the millimetre cell "20:50" gives positions 0.2, 2.2, 5.2
    // and 8.2. The two outer ones mark the inner edges of the margin.
    std::string guides = py::str(margin);
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(U':', start);
        // For the last item colon is npos; the count is then larger than what is left, and substr
        // stops at the end of the text.
        const auto item = tableNumber(std::u32string_view(text).substr(start, colon - start));
        if (!item)
            throw SizeTableError(errorMessage);
        guides += ":" + py::str((*item / 10) * mode_hosei + margin);
        if (colon == std::u32string::npos)
            break;
        start = colon + 1;
    }
    return guides + ":" + py::str(fullSize - margin);
}

// Nothing is added to the reading until the whole row has passed, so a rejected row leaves no
// photo size without its list entry.
void readBasicRow(const TableRecord& row, SizeSetReading& reading)
{
    const std::u32string& name = cell(row, 0);
    const std::string mode = modeOf(name);
    const double mode_hosei = modeFactor(mode);
    std::array<double, 5> numbers{};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const auto value = tableNumber(cell(row, i + 1));
        if (!value)
            throw SizeTableError(basicMessage(reading, name, "] にて数値のセルに数値以外があるようです"));
        numbers[i] = *value;
    }
    const SizeInput input{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]};
    const CropParams p = computeCropParams(input, mode_hosei);
    // A print without width has no canvas to render into, one without a head size no scale to bring a
    // head to (every photograph would be cut at the smallest zoom there is), and one whose crown lies
    // below its bottom edge shows no part of the head. The manual size is held to the same.
    if (p.yoko_size == 0)
        throw SizeTableError(basicMessage(reading, name, "] にて幅に0は使えません"));
    if (p.head_size == 0)
        throw SizeTableError(basicMessage(reading, name, "] にて頭頂からあごまでに0は使えません"));
    // Both are raw table values in the same unit, so they compare without scaling. Equal values
    // pass.
    if (input.top > input.height)
        throw SizeTableError(basicMessage(reading, name, "] にて上端から頭頂までが高さを超えています"));

    // The row must reach cell 7 even when both guide cells are blank: a blank cell selects the
    // default guides, a missing one is an error. Vertical guides span the width, horizontal ones
    // the height.
    const std::u32string& tateCell = cell(row, 7);
    const std::string guide_tate =
        tateCell.empty() ? defaultVerticalGuides(p)
                         : listedGuides(tateCell, p.margin, p.yoko_size, mode_hosei,
                                        basicMessage(reading, name, "] にて縦罫線にエラーがあります"));
    const std::u32string& yokoCell = cell(row, 6);
    const std::string guide_yoko =
        yokoCell.empty() ? defaultHorizontalGuides(p)
                         : listedGuides(yokoCell, p.margin, p.tate_size, mode_hosei,
                                        basicMessage(reading, name, "] にて横罫線にエラーがあります"));

    const std::string nameText = encodeUtf8(name);
    auto photo = std::make_shared<const photoSizeClass>(nameText, p.yoko_size, p.tate_size, p.zoom_hosei,
                                                        p.x_hosei, p.y_hosei, guide_yoko, guide_tate,
                                                        p.margin, mode);
    // With a repeated name the later photo size replaces the earlier one here, while the output
    // list keeps both entries. Sheets therefore use the later size, and a search for the first
    // entry of that name finds the earlier.
    reading.pSClassList[nameText] = photo;
    reading.trimingList.push_back(makeSinglePhotoEntry(photo, {p.yoko_size / 2, p.tate_size / 2}));
    // Sheet rows accept only names in this list.
    reading.kihon_name_list_for_chk.push_back(nameText);
}

// ---- sheets -------------------------------------------------------------------------------------

const std::array<std::u32string_view, 7> kRotations = {U"0", U"90", U"180", U"270", U"-180", U"-270", U"-90"};

std::optional<int> rotation(std::u32string_view text)
{
    // The text must match exactly, so "360", "+90" or "090" is refused, and stoi below meets only
    // texts it can convert. The sign is kept: "-90" gives -90, not 270.
    if (std::find(kRotations.begin(), kRotations.end(), text) == kRotations.end())
        return std::nullopt;
    return std::stoi(encodeUtf8(text));
}

// Holds references to the row, the folder and the reading, so it must not outlive them; it is used
// as a temporary for one row. The name is copied and comes before the mode and the factor in the
// member list, because each is initialised from the one before.
class SheetRowReader {
public:
    SheetRowReader(const TableRecord& row, const std::filesystem::path& setFolder, SizeSetReading& reading)
        : row_(row), setFolder_(setFolder), reading_(reading), name_(cell(row, 0)), mode_(modeOf(name_)),
          mode_hosei_(modeFactor(mode_))
    {
    }

    void read()
    {
        const auto width = tableNumber(cell(row_, 1));
        // The height is looked at only after a valid width, so a bad width is reported as such
        // even when the row ends there.
        const auto height = width ? tableNumber(cell(row_, 2)) : std::nullopt;
        if (!width || !height)
            fail("] にて全体サイズの部分に数値以外のものが入っています");
        const double w = length(*width);
        const double h = length(*height);
        // A sheet without area has no canvas to compose on.
        if (w == 0 || h == 0)
            fail("] にて全体サイズに0は使えません");
        auto background = backgroundPath();
        auto caption = captionPlacement();
        auto sheet = std::make_shared<outPutSizeClass>(encodeUtf8(name_), w, h, 0, std::move(background),
                                                       std::move(caption), mode_);
        addPlacements(*sheet);
        // With no slot the photos-per-person choice and the page count have nothing to divide by.
        if (sheet->plist.empty())
            fail("] にて配置が1つもありません");
        // The sheet joins the list only here, after its last check, and from then on is reachable
        // there only as const.
        reading_.trimingList.push_back(std::move(sheet));
    }

private:
    [[noreturn]] void fail(const std::string& tail) const
    {
        throw SizeTableError("「" + reading_.setName + "」の多面サイズ [" + encodeUtf8(name_) + tail);
    }

    // Sheet sizes, slot centres and caption positions all pass through this conversion, which
    // keeps them comparable with the photo sizes of the same mode.
    double length(double tableValue) const { return (tableValue / 10) * mode_hosei_; }

    std::string backgroundPath() const
    {
        const std::u32string& text = cell(row_, 3);
        // Empty text, unlike no value, marks a sheet without background.
        if (text.empty())
            return "";
        // Only the file name counts: a folder part in the cell is dropped, so the lookup stays inside
        // the size set's folder.
        const std::size_t slash = text.rfind(U'/');
        const std::string baseName = encodeUtf8(slash == std::u32string::npos ? text : text.substr(slash + 1));
        const std::filesystem::path file = setFolder_ / std::filesystem::path(baseName);
        std::error_code error;
        // A cell ending in "/" leaves no file name and is refused here. The error_code form
        // returns false when the file cannot be examined, so that case gives the same message
        // instead of an exception.
        if (baseName.empty() || !std::filesystem::is_regular_file(file, error))
            fail("] にて指定された背景画像[" + baseName + "]が存在していません");
        return file.string();
    }

    // The cell reads x:y:rotation:size. In a millimetre table "50:20:90:0.5" gives x 5, y 2,
    // rotation "90" and size "0.5".
    std::optional<CaptionPlacement> captionPlacement() const
    {
        const std::u32string& text = cell(row_, 4);
        if (text.empty())
            return std::nullopt;
        std::vector<std::u32string> parts;
        std::size_t start = 0;
        for (;;) {
            const std::size_t colon = text.find(U':', start);
            parts.push_back(text.substr(start, colon - start));
            if (colon == std::u32string::npos)
                break;
            start = colon + 1;
        }
        std::array<std::optional<double>, 4> numbers;
        // Part 3 is checked as a number but stored as its text, unscaled. Reaching it also proves
        // that part 2 exists for the rotation check below. Parts after the fourth are ignored.
        for (std::size_t index : {0u, 1u, 3u}) {
            if (index >= parts.size())
                throw SizeTableError("list index out of range");
            numbers[index] = tableNumber(parts[index]);
            if (!numbers[index])
                fail("] にて文字入れの部分に誤りがあります");
        }
        if (!rotation(parts[2]))
            fail("] にて文字入れの回転部分に誤りがあります");
        return CaptionPlacement{length(*numbers[0]), length(*numbers[1]), encodeUtf8(parts[2]), encodeUtf8(parts[3])};
    }

    void addPlacements(outPutSizeClass& sheet) const
    {
        for (std::size_t k = 0;; ++k) {
            // Slots come in groups of five cells: 5 to 9, then 10 to 14, and so on. The first four
            // hold name, rotation, x and y; the fifth is not read but must be present. The first
            // blank name or incomplete group ends the list, and later groups are not looked at.
            const std::size_t c = 5 + 5 * k;
            if (row_.size() < c + 5 || row_[c].empty())
                return;
            const std::string group = "] 第" + std::to_string(k + 1);
            const std::string basicName = encodeUtf8(row_[c]);
            const auto& names = reading_.kihon_name_list_for_chk;
            // The name list is searched rather than the map, since the map also holds the built-in
            // size, which is no row of the table. A listed name is in the map, so at() below finds
            // it.
            if (std::find(names.begin(), names.end(), basicName) == names.end())
                fail(group + "_回転で指定された[" + basicName + "]は基本サイズに存在していません");
            const PhotoSizePtr& photo = reading_.pSClassList.at(basicName);
            if (photo->px_mode != mode_)
                throw SizeTableError("「 " + reading_.setName + "」の多面サイズのモードが「" + mode_ +
                                     "」ですが、その中に「" + photo->px_mode +
                                     "」モードのものを配置出来ません。モードを統一してください");
            const auto deg = rotation(row_[c + 1]);
            if (!deg)
                fail(group + "_回転度数に誤りがあります");
            const auto x = tableNumber(row_[c + 2]);
            const auto y = x ? tableNumber(row_[c + 3]) : std::nullopt;
            if (!x || !y)
                fail(group + "_配置座標にエラーがあります");
            std::array<double, 2> centre{length(*x), length(*y)};
            // This check needs y from the top edge, so it must come before addPlistByCenter, which
            // turns y in this same array.
            if (liesOffTheSheet(*photo, *deg, centre, sheet))
                fail(group + "_配置座標の写真が全体サイズの外にあります");
            sheet.addPlistByCenter(photo, *deg, centre);
        }
    }

    // A slot with no part on the sheet prints its photograph nowhere, while the run counts it as cut.
    // The centre is as the table gives it, y counted from the top edge; a quarter turn swaps the sides.
    static bool liesOffTheSheet(const photoSizeClass& photo, int deg, const std::array<double, 2>& centre,
                                const outPutSizeClass& sheet)
    {
        // The remainder is 0 for 0, 180 and -180 and nonzero for 90, 270 and their negatives.
        const bool quarterTurned = deg % 180 != 0;
        const double halfW = (quarterTurned ? photo.h : photo.w) / 2;
        const double halfH = (quarterTurned ? photo.w : photo.h) / 2;
        // A slot may hang partly over an edge; one that merely touches it from outside counts as
        // off. On a sheet 15 wide, a 3 × 4 photo turned by 90 has half width 2, so a centre at x
        // 17 is refused and one at 16.9 is accepted.
        return centre[0] + halfW <= 0 || centre[0] - halfW >= sheet.w || centre[1] + halfH <= 0 ||
               centre[1] - halfH >= sheet.h;
    }

    const TableRecord& row_;
    const std::filesystem::path& setFolder_;
    SizeSetReading& reading_;
    const std::u32string name_;
    const std::string mode_;
    const double mode_hosei_;
};

}  // namespace

void readBasicSizeTable(const std::vector<TableRecord>& records, SizeSetReading& reading)
{
    // Record 0 is skipped without being read, so a table with no further records adds nothing and
    // is no error.
    for (std::size_t lineNo = 1; lineNo < records.size(); ++lineNo)
        readBasicRow(records[lineNo], reading);
}

void readSheetTable(const std::vector<TableRecord>& records, const std::filesystem::path& setFolder,
                    SizeSetReading& reading)
{
    for (std::size_t lineNo = 1; lineNo < records.size(); ++lineNo)
        SheetRowReader(records[lineNo], setFolder, reading).read();
}

}  // namespace kadrello::sizes
