/*
 * Builds the photo sizes and output entries that the rest of the program shares. A photo size
 * turns its guide texts into lists, and an entry collects slots whose y is turned from top-based
 * to bottom-based as they are added. The fixed sizes are made here, and a helper wraps one photo
 * size into an entry.
 */
#include "sizes/size_records.h"

#include <utility>

#include "core/number_text.h"

namespace kadrello::sizes {
namespace {

std::vector<std::string> splitGuides(const std::string& text)
{
    // An empty text means no guides, so the list is empty rather than holding a blank position;
    // "0:4" gives "0" and "4".
    if (text.empty())
        return {};
    return py::split(text, ':');
}

}  // namespace

// The margin width is reduced to yes or no here: 0.2 gives true, 0 gives false.
photoSizeClass::photoSizeClass(std::string name_, double w_, double h_, double zh, double xh, double yh,
                               const std::string& guid_yoko_str, const std::string& guid_tate_str,
                               double margin_, std::string px_mode_)
    : name(std::move(name_)), w(w_), h(h_), zoom_hosei(zh), x_hosei(xh), y_hosei(yh),
      px_mode(std::move(px_mode_)), margin(margin_ > 0), guid_yoko(splitGuides(guid_yoko_str)),
      guid_tate(splitGuides(guid_tate_str))
{
}

outPutSizeClass::outPutSizeClass(std::string name_, double w_, double h_, int is_kihon_,
                                 std::optional<std::string> imgFilePath_,
                                 std::optional<CaptionPlacement> strInfo_, std::string px_mode_)
    : name(std::move(name_)), w(w_), h(h_), imgFilePath(std::move(imgFilePath_)), is_kihon(is_kihon_),
      strInfo(std::move(strInfo_)), px_mode(std::move(px_mode_))
{
}

void outPutSizeClass::addPlistByCenter(PhotoSizePtr photo, int deg, std::array<double, 2>& centerPos)
{
    // On a sheet 10 high, y 2 from the top becomes 8. The caller's array changes too, so passing
    // it a second time would turn it back to 2.
    centerPos[1] = h - centerPos[1];
    plist.push_back(photoSlot{std::move(photo), deg, centerPos});
}

PhotoSizePtr makeBuiltinPhotoSize()
{
    return std::make_shared<photoSizeClass>(kBuiltinSizeName, 3.0, 4.0, 0.909850746268657, 0, -5.29697916);
}

PhotoSizePtr makeActualSizePhotoSize(const std::string& notrim)
{
    // The guides lie on the edges of the 3 × 4 size: 0 and 4 down the height, 0 and 3 across the
    // width.
    return std::make_shared<photoSizeClass>(notrim, 3.0, 4.0, 0.7, 0, -8.29697916, "0:4", "0:3");
}

// The centre is taken by value, so turning y does not reach the caller's pair.
std::shared_ptr<outPutSizeClass> makeSinglePhotoEntry(const PhotoSizePtr& photo, std::array<double, 2> centre)
{
    auto entry = std::make_shared<outPutSizeClass>(photo->name, photo->w, photo->h, 1, std::nullopt,
                                                   std::nullopt, photo->px_mode);
    entry->addPlistByCenter(photo, 0, centre);
    return entry;
}

}  // namespace kadrello::sizes
