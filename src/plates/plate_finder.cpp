/*
 * Falls back on trained object detectors to find a name plate or paper sheet, then tries to read a
 * QR code inside it. The search runs on the smaller working image, while the read uses the
 * matching region of the full-resolution photograph. A find made on a turned view therefore goes
 * through two mappings: back to the unturned working image, then up to full scale. A step that
 * yields nothing ends the attempt with an empty result, not an exception. The process-wide
 * detector set is the state shared between calls, and a mutex guards it.
 */
#include "plates/plate_finder.h"

#include "core/pyformat.h"
#include "core/resource_folder.h"
#include "face/dlib_models.h"
#include "render/rotation.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <mutex>

namespace kadrello::plates {
namespace {

// Scales the half extents about the centre, so a box 100 pixels wide is cut 150 wide, 25 more on
// each side.
constexpr double kMarginRate = 1.5;
constexpr int kReadTries = 50;

std::shared_ptr<const face::FeatureDetector> loadIfPresent(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return nullptr;
    return face::DlibFileDetector::load(file);
}

void logMissingFiles(const PlateDetectors& detectors) {
    std::string missing;
    for (const auto& [detector, name] : {std::pair{detectors.plate, kPlateDetectorFile},
                                         std::pair{detectors.paper, kPaperDetectorFile},
                                         std::pair{detectors.paperA5, kPaperA5DetectorFile}})
        if (!detector) missing += std::string(missing.empty() ? "" : " ") + name;
    if (missing.empty()) return;
    const char* consequence = detectors.any() ? "the plate and paper finder runs without them"
                                              : "name plates are read from their QR finder patterns only";
    py::print({std::string("PLATE DETECTOR FILES MISSING:"), missing + ";", std::string(consequence)});
}

std::vector<dlib::rectangle> detect(const std::shared_ptr<const face::FeatureDetector>& detector, const cv::Mat& rgb) {
    return detector ? detector->detect(rgb) : std::vector<dlib::rectangle>{};
}

// A point of the view turned by `tilt` about `centre`, back in the unturned image (rotateImg's turn undone).
dlib::dpoint turnBack(double x, double y, double tilt, dlib::dpoint centre) {
    // Image y points down, which sets the signs below: at tilt 90 about (0, 0), the point (10, 0)
    // goes back to (0, -10).
    const double r = tilt * (M_PI / 180.0);
    const double dx = x - centre.x(), dy = y - centre.y();
    return {centre.x() + std::cos(r) * dx + std::sin(r) * dy, centre.y() - std::sin(r) * dx + std::cos(r) * dy};
}

// The result is upright, so it grows with the tilt: a 100 pixel square found at 45 degrees gives a
// box about 141 wide.
dlib::drectangle unturnedBox(const dlib::rectangle& box, double tilt, cv::Size viewSize) {
    if (tilt == 0) return dlib::drectangle(box.left(), box.top(), box.right(), box.bottom());
    // The centre is cut to whole pixels, so a view 625 wide turns about x = 312, not 312.5.
    const dlib::dpoint centre(static_cast<int>(viewSize.width / 2.0), static_cast<int>(viewSize.height / 2.0));
    // Starts as dlib's empty rectangle, which adds nothing to a union, so the first corner alone
    // sets the bounds.
    dlib::drectangle bounds;
    for (const auto& corner : {box.tl_corner(), box.tr_corner(), box.bl_corner(), box.br_corner()})
        bounds = bounds + dlib::drectangle(turnBack(static_cast<double>(corner.x()), static_cast<double>(corner.y()), tilt, centre));
    return bounds;
}

}  // namespace

PlateDetectors loadPlateDetectors(const std::filesystem::path& folder) {
    PlateDetectors detectors;
    detectors.plate = loadIfPresent(folder / kPlateDetectorFile);
    detectors.paper = loadIfPresent(folder / kPaperDetectorFile);
    detectors.paperA5 = loadIfPresent(folder / kPaperA5DetectorFile);
    return detectors;
}

std::shared_ptr<const PlateDetectors> applicationPlateDetectors() {
    static std::mutex guard;
    static std::shared_ptr<const PlateDetectors> loaded;
    // Held through the load, so threads arriving together wait for one load instead of each
    // reading the files.
    std::lock_guard lock(guard);
    if (!loaded) {
        loaded = std::make_shared<const PlateDetectors>(loadPlateDetectors(resourceFolder() / "models"));
        logMissingFiles(*loaded);
    }
    return loaded;
}

std::optional<PanelFind> findPanel(const cv::Mat& original, const PlateDetectors& detectors,
                                   const std::function<void()>& betweenSteps) {
    // Without this, nine tilts would be turned and converted with nothing to search them.
    if (!detectors.any()) return std::nullopt;
    for (double tilt : kFinderTilts) {
        if (betweenSteps) betweenSteps();
        const cv::Mat view = tilt == 0 ? original : render::rotateImg(original, tilt);
        cv::Mat rgb;
        cv::cvtColor(view, rgb, cv::COLOR_BGR2RGB);
        const auto plates = detect(detectors.plate, rgb);
        const auto papers = detect(detectors.paper, rgb);
        const auto papersA5 = detect(detectors.paperA5, rgb);
        // Refers to one of the three lists without copying it; they live until the end of this
        // pass.
        const auto& chosen = !papers.empty() ? papers : !papersA5.empty() ? papersA5 : plates;
        if (chosen.empty()) continue;
        return PanelFind{tilt, chosen.front(), unturnedBox(chosen.front(), tilt, view.size())};
    }
    return std::nullopt;
}

cv::Rect panelCrop(const dlib::drectangle& box, cv::Size workingSize, cv::Size fullSize) {
    // With a working width of 2500 and a full width of 5000, sx is 2: a box from 100 to 300
    // becomes 200 to 600, centre 400, half width 200, and the cut runs from 100 to 700.
    const double sx = static_cast<double>(fullSize.width) / workingSize.width;
    const double sy = static_cast<double>(fullSize.height) / workingSize.height;
    const double left = box.left() * sx, right = box.right() * sx;
    const double top = box.top() * sy, bottom = box.bottom() * sy;
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    const double pw = std::abs(right - cx), ph = std::abs(bottom - cy);
    // Bounds are taken as doubles before the clip, so that a box far outside cannot overflow an int.
    const double startX = std::max(0.0, std::trunc(cx - pw * kMarginRate));
    const double startY = std::max(0.0, std::trunc(cy - ph * kMarginRate));
    const double endX = std::min<double>(fullSize.width, std::trunc(cx + pw * kMarginRate));
    const double endY = std::min<double>(fullSize.height, std::trunc(cy + ph * kMarginRate));
    // A box wholly past the right edge has startX at or beyond the width, and one wholly past the
    // left has endX at or below 0; both end here.
    if (endX <= startX || endY <= startY) return {};
    return cv::Rect(cv::Point(static_cast<int>(startX), static_cast<int>(startY)),
                    cv::Point(static_cast<int>(endX), static_cast<int>(endY)));
}

PlateRead readPanel(const cv::Mat& crop, const QrReader& reader, const face::Uniform01& uniform,
                    const std::function<void()>& betweenSteps) {
    for (int trycnt = 0; trycnt < kReadTries; ++trycnt) {
        if (betweenSteps) betweenSteps();
        py::print({std::string("TRY SEC "), std::int64_t{trycnt}});
        // Each later try starts from the untouched crop, so distortions do not add up from try to
        // try.
        const cv::Mat image = trycnt == 0 ? crop : stretchAndTurn(crop, uniform);
        if (PlateRead read = get_code(reader, image); read.isPlate) return read;
    }
    return {};
}

PlateRead get_img_by_find_panel(const cv::Mat& original, const cv::Mat& noresize, const PlateDetectors& detectors,
                                const QrReader& reader, const face::Uniform01& uniform,
                                const std::function<void()>& betweenSteps) {
    const auto find = findPanel(original, detectors, betweenSteps);
    if (!find) return {};
    // The box is in pixels of the unturned working image, so that image's size must be the
    // divisor, not the turned view's.
    const cv::Rect region = panelCrop(find->box, original.size(), noresize.size());
    if (region.empty()) return {};
    // The region is a view into the pixels of noresize, not a copy. OpenCV rejects a region that
    // reaches outside the image, so this relies on the clipping in panelCrop.
    return readPanel(noresize(region), reader, uniform, betweenSteps);
}

}  // namespace kadrello::plates
