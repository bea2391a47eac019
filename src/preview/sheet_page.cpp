/*
 * Composes one sheet page at preview scale from a request. The paging record decides which
 * photographs are loaded; each is read whole or has its face located, and one without a placement
 * ends the work early. The background and caption are then drawn, and each slot looks up its owner
 * among the loaded persons, whose picture is scaled, turned, sharpened if asked and pasted. The
 * two function parameters keep the composing apart from the face search and file reading, which
 * the last functions supply.
 */
#include "preview/sheet_page.h"

#include <opencv2/imgproc.hpp>

#include "batch/caption.h"
#include "batch/cutting_phase.h"
#include "core/errors.h"
#include "core/pyarith.h"
#include "core/pyformat.h"
#include "face/face_finder.h"
#include "face/image_ops.h"
#include "render/image_io.h"
#include "render/sharpen.h"

namespace kadrello::preview {
namespace {

constexpr int kCanvasGrey = 220;
// Slots and the caption are placed at this resolution and then scaled to the preview.
constexpr int kLayoutDpi = 300;

// Removes the endings wherever they stand, not just at the end: "a.jpg.b" becomes "a.b". That is
// why it also works on several names joined into one text. Mixed case such as ".Jpg" stays.
std::string withoutJpgEndings(std::string text)
{
    for (const std::string ending : {".jpg", ".JPG"})
        for (std::size_t at = text.find(ending); at != std::string::npos; at = text.find(ending, at))
            text.erase(at, ending.size());
    return text;
}

// A side of the page, or of a slot on it, at preview scale; judged before it becomes an int, as a
// billion millimetres would wrap into some other width.
int previewSide(double pixels, int canvasH)
{
    // The range is tested in negated form so that a NaN, which fails both comparisons, is refused
    // as well.
    if (!(pixels >= 1 && pixels <= render::kMaxPreviewAspect * canvasH))
        throw ValueError("a sheet side of " + std::to_string(pixels) + " pixels has no preview " +
                         std::to_string(canvasH) + " pixels high");
    return static_cast<int>(py::round(pixels));
}

struct PagePerson {
    std::string fileName;
    FacePlacement face;  // face mode
    cv::Mat whole;       // place-only mode
};

cv::Mat pageBackground(const sizes::outPutSizeClass& entry, cv::Size canvas)
{
    if (!entry.imgFilePath || entry.imgFilePath->empty())
        return cv::Mat(canvas, CV_8UC3, cv::Scalar::all(kCanvasGrey));
    cv::Mat resized;
    // The image is stretched to the canvas without keeping its own proportions.
    cv::resize(render::my_imread(*entry.imgFilePath).image, resized, canvas, 0, 0, cv::INTER_AREA);
    return resized;
}

// Quarter turns counter-clockwise on the printed sheet, as the run turns its slots.
cv::Mat turnedForSlot(const cv::Mat& picture, int deg)
{
    static const cv::RotateFlags codes[] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
    // The table starts at one quarter turn, hence the minus one below, and has three entries, so
    // the count must lie in 0 to 3.
    const int quarters = batch::slotQuarterTurns(deg);
    if (quarters == 0)
        return picture;
    cv::Mat out;
    cv::rotate(picture, out, codes[quarters - 1]);
    return out;
}

cv::Mat slotPicture(const SheetPageRequest& request, const PagePerson& person, const sizes::photoSizeClass& photo,
                    cv::Size onPage)
{
    cv::Mat picture;
    if (request.placeOnly) {
        cv::resize(person.whole, picture, onPage, 0, 0, cv::INTER_AREA);  // stretched to the slot
        return picture;
    }
    // at() throws when the file has no entry, so in face mode the request must carry adjustments
    // for each photograph placed.
    const PhotoParam& param = adjustmentFor(request.adjustments.at(person.fileName), photo.name);
    const int height = request.showImgH;
    // The crop is rendered at the full preview height whatever the slot's size, and only then
    // resized to the slot. A photo 4 high and 3 wide at 800 rows is rendered 600 wide.
    const int width = static_cast<int>(py::trunc(height / photo.h * photo.w));
    const CuttingInfo& placement = person.face.placement;
    const cv::Mat crop = render::create_showImg(
        person.face.resizedImg, placement.centerX, placement.centerY, render::slotAngle(placement, param),
        render::slotZoom(placement, photo, param), width, height, param.yoko + photo.x_hosei,
        param.tate + photo.y_hosei, false, request.render);
    cv::resize(crop, picture, onPage, 0, 0, cv::INTER_AREA);
    return picture;
}

}  // namespace

std::string captionNames(const std::vector<std::string>& files)
{
    std::string names;
    for (const std::string& file : files)
        names += withoutJpgEndings(file) + " ";
    return names;
}

SheetPageResult loadFukusuImgs(const SheetPageRequest& request, const FaceLocator& locateFace,
                               const WholePhotoReader& readWhole)
{
    py::print({std::string("loadFukusuImgs")});
    const sizes::outPutSizeClass& entry = *request.entry;
    SheetPageResult result;
    result.generation = request.generation;
    // Filled before any photograph is loaded, so that an early return still carries the paging.
    result.paging = pagingFor(request.perPerson, request.perSheet, request.page);
    const PagingRecord& paging = result.paging;

    std::vector<PagePerson> persons;
    std::vector<std::string> loadedFiles;
    // The bound is inclusive because index 0 is the page's first person and the count covers only
    // the further ones. Files can run out only at the tail, so persons[k] stays the person k
    // places after the first, which the slot loop relies on.
    for (std::int64_t i = 0; i <= paging.another_person_cnt; ++i) {
        const std::int64_t n = paging.this_page_start_man + i;
        if (n >= static_cast<std::int64_t>(request.files.size()))
            continue;  // the folder has ended
        PagePerson person;
        person.fileName = request.files[static_cast<std::size_t>(n)];
        const std::string path = request.dirPath + "/" + person.fileName;
        if (request.placeOnly) {
            person.whole = readWhole(path);
        } else if (std::optional<FacePlacement> found = locateFace(path)) {
            person.face = std::move(*found);
        } else {
            result.noFaceFile = person.fileName;
            return result;
        }
        loadedFiles.push_back(person.fileName);
        persons.push_back(std::move(person));
    }

    result.aspect = {entry.w, entry.h};
    const int canvasH = request.showImgH;
    const int canvasW = previewSide(canvasH / entry.h * entry.w, canvasH);
    // Layout pixels per preview pixel: a sheet 12.7 cm high has 1500 rows at 300 dpi, so at 800
    // preview rows the rate is 1.875.
    const double rate = static_cast<double>(py::round(entry.h / 2.54 * kLayoutDpi)) / canvasH;
    cv::Mat page = pageBackground(entry, cv::Size(canvasW, canvasH));
    if (entry.strInfo) {
        const std::string names = request.printNames ? withoutJpgEndings(captionNames(loadedFiles)) : "";
        const std::string folder =
            request.printFolder ? std::filesystem::path(request.dirPath).filename().string() : "";
        // Drawn before the slots, so a picture that overlaps the caption is pasted over it.
        batch::drawCaption(page, batch::captionText(folder, names, true, true), *entry.strInfo, entry.w, entry.h,
                           kLayoutDpi, request.fontPath, rate);
    }

    for (std::size_t i = 0; i < entry.plist.size() && static_cast<std::int64_t>(i) < paging.num_per_seet; ++i) {
        const std::int64_t owner = slotOwner(paging, static_cast<std::int64_t>(i));
        // The owner never decreases as the slot number rises, so the first one beyond the loaded
        // persons ends the loop.
        if (owner >= static_cast<std::int64_t>(persons.size()))
            break;  // this slot and the later ones show the background
        const sizes::photoSlot& slot = entry.plist[i];
        const sizes::photoSizeClass& photo = *slot.photo;
        const cv::Size onPage(previewSide(canvasW / entry.w * photo.w, canvasH),
                              previewSide(canvasH / entry.h * photo.h, canvasH));
        cv::Mat picture = turnedForSlot(slotPicture(request, persons[static_cast<std::size_t>(owner)], photo, onPage),
                                        slot.deg);
        // Sharpening comes after the resize, so it acts on the pixels as they will be shown;
        // photographs placed whole skip it.
        if (!request.placeOnly && request.sharpness > 0)
            picture = render::sharpen_laplacian_4neighbor(picture, request.sharpness);
        // centerPos is in centimetres and marks the slot's middle. With a rate of 1.875, 5.08 cm
        // is 600 layout pixels or 320 preview pixels, and a picture 200 wide starts at 220. The
        // size is taken from the picture, not from onPage, because a quarter turn swaps its sides.
        const int startX = static_cast<int>(
            py::trunc(slot.centerPos[0] / 2.54 * kLayoutDpi / rate - picture.cols / 2.0));
        const int startY = static_cast<int>(
            py::trunc(slot.centerPos[1] / 2.54 * kLayoutDpi / rate - picture.rows / 2.0));
        render::pasteSlot(page, picture, startX, startY);
    }
    result.page = page;
    return result;
}

// The returned function holds `finder` by reference, so the finder must outlive it; the search
// options are copied.
FaceLocator faceLocator(face::FaceFinder& finder, const face::FaceSearchOptions& search, bool forceTrim)
{
    return [&finder, search, forceTrim](const std::string& path) -> std::optional<FacePlacement> {
        face::FaceSearchResult found = finder.faceSearch().findFaceFromImg(path, search, 1000, 1000, true);
        // Without forceTrim a missing face ends here, before the predictor is asked for. With it,
        // the search's rectangle still goes on to the placement step, which may itself yield
        // nothing.
        if (!found.isFace && !forceTrim)
            return std::nullopt;
        const auto predictor = finder.models().predictor();
        const auto placement = finder.headFrames().placementOrNone(found.faceRgb, found.rect, *predictor, path, forceTrim);
        if (!placement)
            return std::nullopt;
        FacePlacement placed;
        placed.placement = *placement;
        // The placement step takes the RGB image; the page is composed in BGR, so the channels are
        // swapped only for the result.
        placed.resizedImg = face::rgbToBgr(found.faceRgb);
        return placed;
    };
}

SheetPageResult composeSheetPage(face::FaceFinder& finder, const SheetPageRequest& request)
{
    return loadFukusuImgs(request, faceLocator(finder, request.search, request.forceTrim),
                          [](const std::string& path) { return render::my_imread(path).image; });
}

}  // namespace kadrello::preview
