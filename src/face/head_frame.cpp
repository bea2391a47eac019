/*
 * Turns the corner points predicted for a face into a centre, a tilt and a zoom. On a cache miss,
 * averagedCorners runs the predictor over the brightness variants, drops the frames that
 * frameOutsidePhoto or frameShapeFault refuse, and merges or picks among the rest; framePlacement
 * checks that result again before measuring it. Predicted corners are in crop pixels until the
 * crop's start is added to them. A refusal travels as NoHeadFrame, which placementOrNone turns
 * into nothing or into the centred placement.
 */
#include "face/head_frame.h"

#include "core/errors.h"
#include "core/pyarith.h"
#include "core/pyformat.h"
#include "face/image_ops.h"
#include "face/model_output_checks.h"
#include "face/working_crop.h"

#include <array>
#include <cmath>
#include <numbers>

namespace kadrello::face {
namespace {

// A share of the crop's width: on a crop 400 pixels wide, the corners' mean x must lie less than
// 20 pixels from the middle.
constexpr double kGoodOffCentre = 0.05;
constexpr double kNoFaceZoomPerRow = 0.005333333333333333;  // 4 / 750: the whole height as the frame

double length(const dlib::point& v) { return std::hypot(static_cast<double>(v.x()), static_cast<double>(v.y())); }

// Divides by the radians of one degree, as Python's degrees() does, so the last digit agrees.
double degreesOfAcos(double ratio) { return std::acos(std::clamp(ratio, -1.0, 1.0)) / (std::numbers::pi / 180.0); }

// The callers divide by this length, so two coinciding corners must stop here; 0 / 0.0 would carry
// a NaN into the tilt.
double edgeLength(const dlib::point& v) {
    const double len = length(v);
    if (len == 0.0) throw ValueError("head frame has an edge of zero length");
    return len;
}

// Averages the angles of the four edges. The side edges point upwards, so an upright one has y /
// length = -1, acos gives 180, and 180 minus that is 0. acos drops the direction of the turn,
// which is why the sign is taken from the left edge afterwards.
double tiltOf(const FrameCorners& c) {
    const dlib::point top = c.rightTop - c.leftTop;
    const dlib::point bottom = c.rightBottom - c.leftBottom;
    const dlib::point right = c.rightTop - c.rightBottom;
    const dlib::point left = c.leftTop - c.leftBottom;
    const double a1 = degreesOfAcos(top.x() / edgeLength(top));
    const double a2 = degreesOfAcos(bottom.x() / edgeLength(bottom));
    const double a3 = 180.0 - degreesOfAcos(right.y() / edgeLength(right));
    const double a4 = 180.0 - degreesOfAcos(left.y() / edgeLength(left));
    const double deg = (a1 + a2 + a3 + a4) / 4.0;
    // The left edge's x / y ratio is negative when the top-left corner lies right of the bottom-left one
    // (a clockwise turn); tested by signs so that a vertical edge needs no division.
    if (left.y() == 0) throw ValueError("head frame has a horizontal left edge");
    // With left = (10, -100) the signs differ, so the turn is clockwise and the result negative.
    const bool clockwise = left.x() != 0 && ((left.x() < 0) != (left.y() < 0));
    return clockwise ? -deg : deg;
}

struct CornerSums {
    std::array<long, 8> sums{};
    int count = 0;
};

// The order is x, y for each corner, clockwise from the top left; unflatten relies on the same
// order. Passing the crop's start as dx, dy moves the corners from crop to image pixels.
std::array<long, 8> flatten(const FrameCorners& c, long dx, long dy) {
    return {c.leftTop.x() + dx,    c.leftTop.y() + dy,     c.rightTop.x() + dx,   c.rightTop.y() + dy,
            c.rightBottom.x() + dx, c.rightBottom.y() + dy, c.leftBottom.x() + dx, c.leftBottom.y() + dy};
}

FrameCorners unflatten(const std::array<long, 8>& v) {
    return {{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]}};
}

// Looks at the horizontal position only: a mean x of 212 in a width of 400 gives 12 / 400 = 0.03.
double offCentre(const FrameCorners& c, int width) {
    const double xcheck = (c.leftTop.x() + c.rightTop.x() + c.rightBottom.x() + c.leftBottom.x()) / 4.0;
    return std::abs(xcheck - width / 2.0) / width;
}

// (0, 0) is a marker and must not reach convertScaleAbs, where a factor of 0 would turn the
// picture black. The unchanged case returns a header on the same pixels, not a copy.
cv::Mat brightened(const cv::Mat& input, const BrightnessVariant& v) {
    if (v.alpha == 0.0 && v.beta == 0.0) return input;
    cv::Mat out;
    cv::convertScaleAbs(input, out, v.alpha, v.beta);
    return out;
}

std::string pointText(const dlib::point& p) {
    return "(" + std::to_string(p.x()) + ", " + std::to_string(p.y()) + ")";
}

// The placement of the search's frame. Every variant's frame was usable, but the mean of two skewed
// ones can still span none (their top edges pointing opposite ways): that is no frame either, never a
// failure of the run.
CuttingInfo framePlacement(const FrameCorners& corners) {
    // A box height of 0 switches off the comparison with the face box, since there is no single
    // box for a mean; the other shape tests still apply.
    if (const std::string fault = frameShapeFault(corners, 0); !fault.empty())
        throw NoHeadFrame("no face found: the mean of the variants' frames is unusable: " + fault);
    return placementFromCorners(corners);
}

std::string sizeText(cv::Size size) { return std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels"; }

}  // namespace

std::string frameShapeFault(const FrameCorners& c, double boxHeight) {
    // The placement adds corners up in integers: a predictor's corner at the ends of `long` would overflow.
    constexpr long kFarthest = long(1) << 30;
    // Measured in double because the absolute value of the lowest long does not fit a long. This
    // test has to precede placementFromCorners, which sums the corners as integers.
    for (const dlib::point& p : {c.leftTop, c.rightTop, c.rightBottom, c.leftBottom})
        if (!(std::abs(double(p.x())) <= kFarthest && std::abs(double(p.y())) <= kFarthest))
            return "the head frame corner " + pointText(p) + " lies beyond any picture";
    CuttingInfo placement;
    try {
        placement = placementFromCorners(c);
    } catch (const ValueError& degenerate) {
        return degenerate.what();
    }
    // Undoes zoom = 800 / height: a zoom of 4 means 200 pixels. For a face box 400 pixels high the
    // least height is 100, so that frame passes.
    const double frameHeight = kShowImgH / placement.zoom;  // the whole pixels placementFromCorners found
    if (!(frameHeight >= kMinFrameHeightOfBox * boxHeight))
        return "the head frame is " + std::to_string(frameHeight) + " pixels high for a face box of " +
               std::to_string(boxHeight) + " pixels";
    // Twice the signed area, y counting down: positive when the corners run clockwise on the picture.
    const std::array<dlib::point, 4> ring{c.leftTop, c.rightTop, c.rightBottom, c.leftBottom};
    // The square (0,0), (10,0), (10,10), (0,10) sums to 200, twice its area; the same corners run
    // the other way give -200 and are refused.
    double twiceArea = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const dlib::point& p = ring[i];
        const dlib::point& q = ring[(i + 1) % ring.size()];
        twiceArea += double(p.x()) * double(q.y()) - double(q.x()) * double(p.y());
    }
    if (!(twiceArea > 0))
        return "the head frame's corners " + pointText(c.leftTop) + " " + pointText(c.rightTop) + " " +
               pointText(c.rightBottom) + " " + pointText(c.leftBottom) + " do not run clockwise from the top left";
    // A frame turned by half keeps its clockwise order and passes the area test, but each of its
    // edge angles is 180, so it is refused here.
    if (!(std::abs(placement.deg) <= kMaxUprightFrameTilt))
        return "the head frame is tilted " + std::to_string(placement.deg) + " degrees on the upright photograph";
    return {};
}

std::string frameOutsidePhoto(const FrameCorners& c, cv::Point cropStart, cv::Size photo) {
    // In doubles: a corner far out (a predictor's nonsense) must not overflow the sum with the start.
    const cv::Size2d margin(kFrameMarginShare * photo.width, kFrameMarginShare * photo.height);
    for (const dlib::point& p : {c.leftTop, c.rightTop, c.rightBottom, c.leftBottom}) {
        const double x = static_cast<double>(p.x()) + cropStart.x, y = static_cast<double>(p.y()) + cropStart.y;
        if (!insideWithMargin(x, y, cv::Size2d(photo), margin))
            return "the head frame corner " + pointText(p) + " of a crop at " + pointText({cropStart.x, cropStart.y}) +
                   " lies further outside the photograph than its own size, " + sizeText(photo);
    }
    // Within the margins a frame could still lie wholly beside the photograph and cut a black slot.
    const double centreX = (double(c.leftTop.x()) + c.rightTop.x() + c.rightBottom.x() + c.leftBottom.x()) / 4 + cropStart.x;
    const double centreY = (double(c.leftTop.y()) + c.rightTop.y() + c.rightBottom.y() + c.leftBottom.y()) / 4 + cropStart.y;
    // On a photograph 1000 pixels wide, corners between x = 1100 and 1500 are within the margin,
    // yet their mean of 1300 is refused.
    if (centreX < 0 || centreX > photo.width || centreY < 0 || centreY > photo.height)
        return "the head frame's centre (" + std::to_string(centreX) + ", " + std::to_string(centreY) +
               ") lies outside the photograph's " + sizeText(photo);
    return {};
}

CuttingInfo placementFromCorners(const FrameCorners& c, int showImgH) {
    CuttingInfo info;
    // The cast cuts towards zero, so a mean of 100.75 becomes 100.
    info.centerX = static_cast<int>((c.leftTop.x() + c.rightTop.x() + c.rightBottom.x() + c.leftBottom.x()) / 4.0);
    info.centerY = static_cast<int>((c.leftTop.y() + c.rightTop.y() + c.rightBottom.y() + c.leftBottom.y()) / 4.0);
    // hankei is half the mean diagonal, and unit is a fifth of that diagonal, so the height is
    // four fifths of it, as in a 3:4 frame. Corners 300 x 400 apart have diagonals of 500: hankei
    // 250, unit 100, height 400, and a zoom of 800 / 400 = 2.
    const double hankei = (length(c.rightBottom - c.leftTop) + length(c.rightTop - c.leftBottom)) / 4.0;
    const double unit = std::sqrt(std::pow(2.0 * hankei, 2) / 25.0);
    const int height = static_cast<int>(4.0 * unit);
    // The cast turns any height below one pixel into 0, which the next division cannot take.
    if (height == 0) throw ValueError("head frame is less than one pixel high");
    info.zoom = static_cast<double>(showImgH) / height;
    info.deg = tiltOf(c);
    return info;
}

// The unchanged image goes in after the shuffle so that it stays at index 0; averagedCorners gives
// that index a stopping rule of its own.
std::vector<BrightnessVariant> brightnessVariants(const Uniform01& uniform) {
    std::vector<BrightnessVariant> fixed{{1, 50}, {1.2, 50}, {1.4, 70}, {1.4, 100}, {1.6, 50}};
    shuffleWith(fixed, uniform);
    fixed.insert(fixed.begin(), BrightnessVariant{0, 0});
    return fixed;
}

// The models are held by reference and must outlive the search.
HeadFrameSearch::HeadFrameSearch(FaceModels& models, Uniform01 uniform)
    : models_(models), uniform_(std::move(uniform)) {}

CuttingInfo HeadFrameSearch::detectLandmark(const cv::Mat& inputRgb, const std::optional<dlib::rectangle>& rect,
                                            const FramePredictor& predictor, const std::string& filePath,
                                            std::optional<std::uint64_t> cacheGeneration, FaceBoxOrigin origin) {
    // A default-constructed Mat has no dimensions and is refused here, before its rows and columns
    // are used as divisors.
    if (inputRgb.dims != 2 || inputRgb.channels() != 3) throw ValueError("the face image must have 3 channels");
    const int oh = inputRgb.rows, ow = inputRgb.cols;
    const std::uint64_t generation = cacheGeneration.value_or(cache_.generation());
    // The path alone is the key: a hit is returned without looking at the box, the predictor or
    // the origin.
    if (const auto r = cache_.get(filePath)) {
        // The centre scales with the image and the zoom against it. A record of 1000 x 800 with
        // centre x 250 and zoom 2, asked for at 500 x 400, gives centre x 125 and zoom 4.
        return {static_cast<int>(static_cast<double>(r->info.centerX) / r->ow * ow),
                static_cast<int>(static_cast<double>(r->info.centerY) / r->oh * oh), r->info.deg,
                r->info.zoom * r->oh / oh};
    }
    CuttingInfo info;
    if (!rect) {
        info = {static_cast<int>(ow / 2.0), static_cast<int>(oh / 2.0), 0.0, kNoFaceZoomPerRow * oh};
    } else {
        info = framePlacement(averagedCorners(inputRgb, *rect, predictor, origin == FaceBoxOrigin::FoundOnThisImage));
    }
    cache_.put(filePath, LandmarkRecord{ow, oh, info}, generation);
    return info;
}

std::optional<CuttingInfo> HeadFrameSearch::placementOrNone(const cv::Mat& inputRgb,
                                                            const std::optional<dlib::rectangle>& rect,
                                                            const FramePredictor& predictor,
                                                            const std::string& filePath, bool forceTrim,
                                                            std::optional<std::uint64_t> cacheGeneration,
                                                            FaceBoxOrigin origin) {
    // Only NoHeadFrame is caught; a ValueError, such as the one for a wrong channel count, passes
    // on to the caller.
    try {
        return detectLandmark(inputRgb, rect, predictor, filePath, cacheGeneration, origin);
    } catch (const NoHeadFrame& refused) {
        py::print({std::string("HEAD FRAME REFUSED:"), filePath, std::string(refused.what())});
    }
    if (!forceTrim) return std::nullopt;
    // Without a box the predictor is not run, so this call cannot be refused again. Its centred
    // placement goes to the cache under the same path, whereas the plain refusal above stores
    // nothing.
    return detectLandmark(inputRgb, std::nullopt, predictor, filePath, cacheGeneration, origin);
}

// Tries the variants in turn and returns corners in the pixels of `inputRgb`: the mean of the
// well-centred frames, or else the least off-centre usable one.
FrameCorners HeadFrameSearch::averagedCorners(const cv::Mat& inputRgb, const dlib::rectangle& rect,
                                              const FramePredictor& predictor, bool rectIsFirstDetection) {
    const auto detectors = models_.detectors();
    const auto segmenter = models_.segmenter();
    const auto variants = brightnessVariants(uniform_);
    CornerSums good;
    double bestnum = 1000000.0;
    std::array<long, 8> bestpos{};
    int fitting = 0;
    std::string refusal;
    for (std::size_t index = 0; index < variants.size(); ++index) {
        const bool unchanged = variants[index].alpha == 0.0 && variants[index].beta == 0.0;
        const WorkingCrop crop = unchanged && rectIsFirstDetection
            ? cropAroundBox(inputRgb, rect)  // the detection would find `rect` again
            : trimFaceMawari(brightened(inputRgb, variants[index]), rect, *detectors);
        // The crop is RGB while the segmenter is handed BGR, so the colours are swapped on the way
        // in and back again for the detectors.
        const cv::Mat seg = bgrToRgb(segmenter->greenBackground(rgbToBgr(crop.image)));
        const auto found = detectors->run(seg);
        // If the green-background crop shows no face, the given box serves, moved into crop
        // pixels: left 500 with a crop start of 420 becomes 80.
        const dlib::rectangle box = found.empty()
            ? dlib::rectangle(rect.left() - crop.startX, rect.top() - crop.startY, rect.right() - crop.startX,
                              rect.bottom() - crop.startY)
            : found.front().rect;
        // The part of the crop that the photograph covers. For a 1000 x 800 image and a 400 x 400
        // crop starting at (-50, 100) it is 350 x 400 at (50, 0).
        const cv::Rect imageArea = cv::Rect(-crop.startX, -crop.startY, inputRgb.cols, inputRgb.rows) &
                                   cv::Rect(0, 0, crop.image.cols, crop.image.rows);
        const FrameCorners corners = predictor.predict(FrameView{seg, crop.image, box, imageArea});
        // A variant whose frame does not fit the photograph, or spans no frame the placement can use,
        // counts as one that found nothing.
        std::string unusable = frameOutsidePhoto(corners, {crop.startX, crop.startY}, inputRgb.size());
        if (unusable.empty()) unusable = frameShapeFault(corners, box.height());
        if (!unusable.empty()) {
            // Overwritten by each refused variant, so the exception reports the last one.
            refusal = unusable;
            continue;
        }
        ++fitting;
        const double hyouka = offCentre(corners, seg.cols);
        // Crops of different variants may start at different points, so corners are comparable
        // between variants only once they are in image pixels.
        const auto placed = flatten(corners, crop.startX, crop.startY);
        if (hyouka < kGoodOffCentre) {
            for (std::size_t i = 0; i < placed.size(); ++i) good.sums[i] += placed[i];
            ++good.count;
            // A centred frame on the unchanged image is used alone; otherwise the search ends at
            // the second centred one, so at most two are averaged.
            if (index == 0 || good.count == 2) break;
        } else if (good.count == 0 && hyouka < bestnum) {
            bestnum = hyouka;
            bestpos = placed;
        }
    }
    if (fitting == 0) throw NoHeadFrame("no face found: " + refusal);
    if (good.count == 0) return unflatten(bestpos);
    std::array<long, 8> mean{};
    // Sums of 201 and 203 over two frames are 100.5 and 101.5, which round to 100 and 102.
    for (std::size_t i = 0; i < mean.size(); ++i)
        mean[i] = static_cast<long>(py::round(static_cast<double>(good.sums[i]) / good.count));  // halves to even
    return unflatten(mean);
}

}  // namespace kadrello::face
