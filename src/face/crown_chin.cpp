#include "face/crown_chin.h"

#include "face/standins.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kadrello::face {
namespace {

// The head picture reaches this far above and below the eyes and to each side, in eye-to-chin lengths:
// room for high or tied-up hair above, and enough shoulders below for the segmenter to see a person.
constexpr double kPictureAbove = 1.9;
constexpr double kPictureBelow = 1.2;
constexpr double kPictureHalfWidth = 1.55;
// Columns searched for the crown: the top of the head lies within this much of the eyes' midpoint.
constexpr double kCrownBandHalfWidth = 0.45;
// Steepest rise of the head's top between neighbouring columns (pixels per column): near the crown a
// head's outline slopes by less than 45 degrees; a steeper climb is something else touching it.
constexpr double kCrownMaxSlope = 1.0;
// A person confidence of at least this is the person: stricter than the segmenter's own 0.5, since a
// background of the hair's tone next to the head is often taken for the person with less confidence.
constexpr double kPersonConfidence = 0.7;
// Refinement windows, in eye-to-chin lengths: how far from the estimate an edge is looked for, and how
// wide a strip of columns is averaged into one profile.
constexpr double kCrownWindow = 0.1;
constexpr double kCrownStripHalfWidth = 0.06;
constexpr double kChinWindowAbove = 0.04;
constexpr double kChinWindowBelow = 0.14;
constexpr double kChinStripHalfWidth = 0.1;
// Colour distance (CIE Lab) between the two sides below which an edge is not trusted.
constexpr double kMinCrownContrast = 12.0;
// The crown's window follows the edge it finds at most this often (it settles within two or three).
constexpr int kMaxCrownRecentring = 8;
// The chin's edge: the colour step between this many eye-to-chin lengths above and below a row.
constexpr double kChinStepSpan = 0.02;
constexpr double kMinChinStep = 10.0;
// The pupil search: the eye opening is looked at at least this many pixels wide, with a disc of this
// share of the opening's width (the iris is about 0.4 of it, and the lids hide part of it), which must
// lie almost wholly inside the opening (so that the lashes along its edge cannot pass for the pupil)
// and be darker than the opening's mean by this many grey levels.
constexpr double kEyeWorkWidth = 48.0;
constexpr double kPupilRadiusPerEyeWidth = 0.12;
constexpr double kMinDiscInside = 0.9;
constexpr double kMinPupilContrast = 8.0;
// Positions whose disc is darker than this share of the way from the darkest to the opening's mean
// count as the pupil's plateau.
constexpr double kPupilPlateau = 0.05;
constexpr double kMinEyeWidth = 4.0;
// Below this roll (degrees) the landmark model is accurate enough as it is.
constexpr double kUprightRollDeg = 6.0;

cv::Point2d toCv(const dlib::dpoint& p) { return {p.x(), p.y()}; }

// Mean colour of every row of an RGB picture, in CIE Lab (so that distances follow what the eye sees).
std::vector<cv::Vec3d> labRowMeans(const cv::Mat& rgb) {
    cv::Mat scaled, lab, means;
    rgb.convertTo(scaled, CV_32F, 1.0 / 255.0);
    cv::cvtColor(scaled, lab, cv::COLOR_RGB2Lab);
    cv::reduce(lab, means, 1, cv::REDUCE_AVG, CV_64F);
    std::vector<cv::Vec3d> rows(means.rows);
    for (int y = 0; y < means.rows; ++y) rows[y] = means.at<cv::Vec3d>(y, 0);
    return rows;
}

struct Split {
    int index = -1;       // first row of the second part
    double contrast = 0;  // distance between the parts' mean colours
};

// The split of a profile into two parts of nearly constant colour (least squared deviation).
Split bestSplit(const std::vector<cv::Vec3d>& profile, int minPart) {
    const int n = static_cast<int>(profile.size());
    std::vector<cv::Vec3d> sum(n + 1, cv::Vec3d(0, 0, 0));
    std::vector<double> sq(n + 1, 0.0);
    for (int i = 0; i < n; ++i) {
        sum[i + 1] = sum[i] + profile[i];
        sq[i + 1] = sq[i] + profile[i].dot(profile[i]);
    }
    const auto cost = [&](int a, int b) {
        const cv::Vec3d s = sum[b] - sum[a];
        return (sq[b] - sq[a]) - s.dot(s) / (b - a);
    };
    Split best;
    double bestCost = 1e300;
    for (int k = minPart; k <= n - minPart; ++k) {
        const double c = cost(0, k) + cost(k, n);
        if (c < bestCost) {
            bestCost = c;
            best.index = k;
            best.contrast = cv::norm(sum[k] * (1.0 / k) - (sum[n] - sum[k]) * (1.0 / (n - k)));
        }
    }
    return best;
}

// Mean Lab colour of every row of a strip of the head picture across the axis, over depths
// [depth0, depth1], without rows that reach past the photograph's edge.
struct StripProfile {
    std::vector<cv::Vec3d> rows;
    double firstDepth = 0;
};

StripProfile stripProfile(const HeadPicture& head, double side, double halfWidth, double depth0, double depth1) {
    const int x0 = std::max(0, static_cast<int>(std::lround(side - halfWidth - head.left)));
    const int x1 = std::min(head.rgb.cols, static_cast<int>(std::lround(side + halfWidth - head.left)) + 1);
    int y0 = std::max(0, static_cast<int>(std::lround(depth0 - head.top)));
    int y1 = std::min(head.rgb.rows, static_cast<int>(std::lround(depth1 - head.top)) + 1);
    if (x1 <= x0 || y1 <= y0) return {};
    const cv::Range columns(x0, x1);
    const auto shown = [&](int y) { return cv::countNonZero(head.inside(cv::Range(y, y + 1), columns)) == x1 - x0; };
    while (y0 < y1 && !shown(y0)) ++y0;
    while (y1 > y0 && !shown(y1 - 1)) --y1;
    if (y1 <= y0) return {};
    return {labRowMeans(head.rgb(cv::Range(y0, y1), columns)), head.top + y0};
}

// The first row, going down a profile, where the mean colours of the `span` rows above and below differ
// by at least `minStep` and by more than at the rows around it.
std::optional<int> firstStep(const std::vector<cv::Vec3d>& rows, int span, double minStep) {
    const int n = static_cast<int>(rows.size());
    const auto mean = [&](int a, int b) {
        cv::Vec3d sum(0, 0, 0);
        for (int i = a; i < b; ++i) sum += rows[i];
        return sum * (1.0 / (b - a));
    };
    std::vector<double> step(n, 0.0);
    for (int k = span; k + span <= n; ++k) step[k] = cv::norm(mean(k - span, k) - mean(k, k + span));
    for (int k = span; k + span <= n; ++k) {
        if (step[k] < minStep) continue;
        bool peak = true;
        for (int j = std::max(0, k - span); j < std::min(n, k + span + 1) && peak; ++j) peak = step[j] <= step[k];
        if (peak) return k;
    }
    return std::nullopt;
}

// The edge between hair and background as the best split of the colours in a window centred on
// `depth`; nothing where the two sides look alike. Where the photograph's edge cuts the window on one
// side, the other side is cut alike: a window that reaches further into the head than into the
// background lets the split slide along the head's own shading.
std::optional<double> crownEdgeAround(const HeadPicture& head, double side, double depth, double eyeToChin) {
    const double window = kCrownWindow * eyeToChin;
    const StripProfile strip = stripProfile(head, side, kCrownStripHalfWidth * eyeToChin, depth - window, depth + window);
    const double centre = depth - strip.firstDepth;  // in rows of the strip
    const double halfSpan = std::min(centre, static_cast<double>(strip.rows.size()) - 1 - centre);
    const int first = static_cast<int>(std::ceil(centre - halfSpan - 1e-9));
    const int last = static_cast<int>(std::floor(centre + halfSpan + 1e-9));
    if (last - first + 1 < 6) return std::nullopt;
    const std::vector<cv::Vec3d> rows(strip.rows.begin() + first, strip.rows.begin() + last + 1);
    const Split split = bestSplit(rows, 3);
    if (split.index < 0 || split.contrast < kMinCrownContrast) return std::nullopt;
    return strip.firstDepth + first + split.index;
}

// Goes up one column of the confidence from `startRow` until the person ends: the row of that edge,
// interpolated to where the confidence crosses the threshold, or nothing when the start is not the
// person.
std::optional<double> personTopInColumn(const cv::Mat& confidence, int column, int startRow) {
    const auto at = [&](int row) { return static_cast<double>(confidence.at<float>(row, column)); };
    if (at(startRow) < kPersonConfidence) return std::nullopt;
    for (int row = startRow - 1; row >= 0; --row) {
        if (at(row) < kPersonConfidence) {
            const double below = at(row + 1), here = at(row);
            return row + 0.5 + (kPersonConfidence - here) / (below - here);
        }
    }
    return 0.0;
}

// The grey picture around an eye opening, enlarged so that a disc of the iris's size has enough pixels
// to be round, and the opening's inside (1, else 0) in the same pixels: patch pixel (x, y) shows image
// point origin + ((x, y) + 0.5) / scale - 0.5. Empty where the opening lies outside the picture.
struct EyePatch {
    cv::Mat grey, inside;  // CV_32F
    cv::Point2d origin;
    double scale = 1;
};

EyePatch eyePatch(const cv::Mat& rgb, const std::vector<cv::Point2d>& contour, double width) {
    std::vector<cv::Point2f> contour32(contour.begin(), contour.end());
    const cv::Rect bounds = cv::boundingRect(contour32);
    const int margin = static_cast<int>(std::ceil(0.1 * width)) + 1;
    const cv::Rect area = cv::Rect(bounds.x - margin, bounds.y - margin, bounds.width + 2 * margin,
                                   bounds.height + 2 * margin) & cv::Rect(0, 0, rgb.cols, rgb.rows);
    if (area.width < 3 || area.height < 3) return {};
    EyePatch patch;
    patch.origin = area.tl();
    patch.scale = std::max(1.0, kEyeWorkWidth / width);
    cv::Mat grey;
    cv::cvtColor(rgb(area), grey, cv::COLOR_RGB2GRAY);
    cv::resize(grey, patch.grey, cv::Size(), patch.scale, patch.scale, cv::INTER_CUBIC);
    patch.grey.convertTo(patch.grey, CV_32F);
    std::vector<cv::Point> polygon;
    for (const auto& p : contour)
        polygon.emplace_back(static_cast<int>(std::lround((p.x - area.x + 0.5) * patch.scale - 0.5)),
                             static_cast<int>(std::lround((p.y - area.y + 0.5) * patch.scale - 0.5)));
    patch.inside = cv::Mat::zeros(patch.grey.size(), CV_32F);
    cv::fillPoly(patch.inside, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(1.0));
    return patch;
}

// The centre of the darkest disc of `radius` that lies almost wholly inside the opening, when it is
// clearly darker than the opening as a whole. A pupil smaller than the disc leaves a plateau of equally
// dark positions; their darkness-weighted centre is taken, in patch pixels.
std::optional<cv::Point2d> darkestDisc(const EyePatch& patch, int radius) {
    cv::Mat disc = cv::Mat::zeros(2 * radius + 1, 2 * radius + 1, CV_32F);
    cv::circle(disc, cv::Point(radius, radius), radius, cv::Scalar(1.0), cv::FILLED);
    const double discArea = cv::sum(disc)[0];
    cv::Mat darkSum, coverage;
    cv::filter2D(patch.grey.mul(patch.inside), darkSum, CV_32F, disc, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    cv::filter2D(patch.inside, coverage, CV_32F, disc, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
    cv::Mat mean(patch.grey.size(), CV_32F, cv::Scalar(1e30));
    for (int y = 0; y < mean.rows; ++y)
        for (int x = 0; x < mean.cols; ++x) {
            const float covered = coverage.at<float>(y, x);
            if (patch.inside.at<float>(y, x) > 0 && covered >= kMinDiscInside * discArea)
                mean.at<float>(y, x) = darkSum.at<float>(y, x) / covered;
        }
    double best = 0;
    cv::minMaxLoc(mean, &best);
    const double openingMean = cv::mean(patch.grey, patch.inside > 0)[0];
    if (best >= 1e29 || openingMean - best < kMinPupilContrast) return std::nullopt;
    const double limit = best + kPupilPlateau * (openingMean - best);
    cv::Point2d sum(0, 0);
    double weights = 0;
    for (int y = 0; y < mean.rows; ++y)
        for (int x = 0; x < mean.cols; ++x) {
            const double weight = limit - mean.at<float>(y, x);
            if (weight <= 0) continue;
            sum += weight * cv::Point2d(x, y);
            weights += weight;
        }
    return sum * (1.0 / weights);
}

}  // namespace

FaceAxis faceAxisFrom(const FacePoints& points) {
    FaceAxis axis;
    const cv::Point2d left = toCv(points.leftEye), right = toCv(points.rightEye);
    axis.origin = (left + right) * 0.5;
    const cv::Point2d line = right - left;
    const double length = std::hypot(line.x, line.y);
    axis.across = length > 0 ? line * (1.0 / length) : cv::Point2d(1, 0);
    axis.down = {-axis.across.y, axis.across.x};
    return axis;
}

cv::Point2d pupilCentre(const cv::Mat& rgb, const std::vector<dlib::dpoint>& opening) {
    std::vector<cv::Point2d> contour;
    for (const auto& p : opening) contour.push_back(toCv(p));
    cv::Point2d centre(0, 0);
    for (const auto& p : contour) centre += p;
    if (contour.empty()) return centre;
    centre *= 1.0 / contour.size();
    double width = 0;
    for (const auto& a : contour)
        for (const auto& b : contour) width = std::max(width, cv::norm(a - b));
    if (contour.size() < 3 || width < kMinEyeWidth) return centre;
    const EyePatch patch = eyePatch(rgb, contour, width);
    if (patch.grey.empty()) return centre;
    const int radius = std::max(1, static_cast<int>(std::lround(kPupilRadiusPerEyeWidth * width * patch.scale)));
    const auto disc = darkestDisc(patch, radius);
    if (!disc) return centre;
    return patch.origin + (*disc + cv::Point2d(0.5, 0.5)) * (1.0 / patch.scale) - cv::Point2d(0.5, 0.5);
}

FaceAxis pupilAxis(const cv::Mat& rgb, const FacePoints& points) {
    FaceAxis axis = faceAxisFrom(points);
    if (points.leftEyeOpening.empty() || points.rightEyeOpening.empty()) return axis;
    const cv::Point2d line = pupilCentre(rgb, points.rightEyeOpening) - pupilCentre(rgb, points.leftEyeOpening);
    const double length = std::hypot(line.x, line.y);
    if (length <= 0) return axis;
    axis.across = line * (1.0 / length);
    axis.down = {-axis.across.y, axis.across.x};
    return axis;
}

double chinFromOutline(const FaceAxis& axis, const std::vector<dlib::dpoint>& outline) {
    double lowest = -1e300;
    for (const auto& p : outline) lowest = std::max(lowest, axis.depth(toCv(p)));
    return lowest;
}

HeadPicture cutHeadPicture(const cv::Mat& rgb, const FaceAxis& axis, double eyeToChin, cv::Rect imageArea) {
    HeadPicture head;
    head.axis = axis;
    head.left = -kPictureHalfWidth * eyeToChin;
    head.top = -kPictureAbove * eyeToChin;
    const int width = std::max(8, static_cast<int>(std::lround(2 * kPictureHalfWidth * eyeToChin)));
    const int height = std::max(8, static_cast<int>(std::lround((kPictureAbove + kPictureBelow) * eyeToChin)));
    const cv::Point2d corner = axis.at(head.left, head.top);
    const cv::Matx23d toImage(axis.across.x, axis.down.x, corner.x, axis.across.y, axis.down.y, corner.y);
    cv::warpAffine(rgb, head.rgb, toImage, cv::Size(width, height), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    if (imageArea.empty()) imageArea = cv::Rect(0, 0, rgb.cols, rgb.rows);
    cv::Mat shown = cv::Mat::zeros(rgb.size(), CV_8UC1);
    shown(imageArea & cv::Rect(0, 0, rgb.cols, rgb.rows)).setTo(255);
    cv::warpAffine(shown, head.inside, toImage, head.rgb.size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    return head;
}

std::optional<CrownPoint> crownFromConfidence(const cv::Mat& input, const HeadPicture& head, double eyeToChin) {
    if (input.size() != head.rgb.size() || input.type() != CV_32FC1) return std::nullopt;
    cv::Mat confidence = cv::Mat::zeros(input.size(), CV_32F);
    input.copyTo(confidence, head.inside);
    // A segmenter's NaN passes every comparison with the threshold as false, and a value beyond 0..1
    // would move the interpolated edge off its rows: neither may place the crown.
    cv::patchNaNs(confidence, 0.0);
    confidence = cv::max(cv::min(confidence, 1.0), 0.0);
    const int eyeRow = std::clamp(static_cast<int>(std::lround(-head.top)), 0, confidence.rows - 1);
    const int centre = std::clamp(static_cast<int>(std::lround(-head.left)), 0, confidence.cols - 1);
    const int half = static_cast<int>(std::lround(kCrownBandHalfWidth * eyeToChin));
    const int first = std::max(0, centre - half), last = std::min(confidence.cols - 1, centre + half);
    std::vector<std::optional<double>> tops(last - first + 1);
    for (int column = first; column <= last; ++column) tops[column - first] = personTopInColumn(confidence, column, eyeRow);
    // The head's outline is continuous and rounded: from the middle outwards, a column whose top steps
    // away from its neighbour's more steeply than a head's top slopes has run into something else (a
    // person, an arm or an object behind the head) and ends the search.
    std::optional<CrownPoint> best;
    const auto consider = [&](int index) {
        const double depth = head.top + *tops[index];
        if (!best || depth < best->depth) best = CrownPoint{depth, head.left + first + index};
    };
    const int middle = centre - first;
    if (!tops[middle]) return std::nullopt;
    consider(middle);
    for (int step : {-1, 1}) {
        for (int i = middle + step; i >= 0 && i < static_cast<int>(tops.size()); i += step) {
            if (!tops[i] || std::abs(*tops[i] - *tops[i - step]) > kCrownMaxSlope) break;
            consider(i);
        }
    }
    return best;
}

double refinedCrown(const HeadPicture& head, const CrownPoint& crown, double eyeToChin) {
    // The split lies in the middle of a blurred or wispy transition only when the window is centred on
    // it; a window centred on a segmented crown off the edge cuts the transition and pulls the split
    // towards the estimate. So the window follows the split until the two agree, as long as the edge
    // stays within the window around the segmented crown.
    const double reach = kCrownWindow * eyeToChin;
    double depth = crown.depth;
    for (int i = 0; i < kMaxCrownRecentring; ++i) {
        const auto edge = crownEdgeAround(head, crown.side, depth, eyeToChin);
        if (!edge || std::abs(*edge - crown.depth) > reach) break;
        const bool settled = std::abs(*edge - depth) < 1.0;
        depth = *edge;
        if (settled) break;
    }
    return depth;
}

double refinedChin(const HeadPicture& head, double chinDepth, double eyeToChin) {
    const StripProfile strip = stripProfile(head, 0.0, kChinStripHalfWidth * eyeToChin,
                                            chinDepth - kChinWindowAbove * eyeToChin,
                                            chinDepth + kChinWindowBelow * eyeToChin);
    const int span = std::max(2, static_cast<int>(std::lround(kChinStepSpan * eyeToChin)));
    const auto edge = firstStep(strip.rows, span, kMinChinStep);
    // Only ever lower: the outline's own chin is right where no clear edge lies below it.
    return edge ? std::max(chinDepth, strip.firstDepth + *edge) : chinDepth;
}

FrameCorners frameOnAxis(const FaceAxis& axis, double crownDepth, double chinDepth) {
    const double frameH = (chinDepth - crownDepth) / kHeadShareOfFrame;
    const double halfW = frameH * 3.0 / 8.0;
    const double top = crownDepth - kCrownBelowFrameTop * frameH;
    const auto corner = [&](double s, double t) {
        const cv::Point2d p = axis.at(s, t);
        return dlib::point(std::lround(p.x), std::lround(p.y));
    };
    return {corner(-halfW, top), corner(halfW, top), corner(halfW, top + frameH), corner(-halfW, top + frameH)};
}

std::optional<FacePoints> uprightLandmarks(const FaceLandmarker& landmarker, const cv::Mat& rgb,
                                           const dlib::rectangle& box) {
    auto points = landmarker.find(rgb, box);
    if (!points) return points;
    const dlib::dpoint line = points->rightEye - points->leftEye;
    const double rollDeg = std::atan2(line.y(), line.x()) * 180.0 / std::numbers::pi;
    if (std::abs(rollDeg) < kUprightRollDeg) return points;
    // Turn the picture about the face so that the eye line is level, find the face again there, and
    // carry every point back.
    const cv::Point2f centre((box.left() + box.right()) / 2.0f, (box.top() + box.bottom()) / 2.0f);
    const cv::Mat toUpright = cv::getRotationMatrix2D(centre, rollDeg, 1.0);
    cv::Mat upright;
    cv::warpAffine(rgb, upright, toUpright, rgb.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    auto again = landmarker.find(upright, box);
    if (!again) return points;
    cv::Mat back;
    cv::invertAffineTransform(toUpright, back);
    const cv::Matx23d m(back);
    const auto carry = [&](dlib::dpoint& p) {
        p = dlib::dpoint(m(0, 0) * p.x() + m(0, 1) * p.y() + m(0, 2), m(1, 0) * p.x() + m(1, 1) * p.y() + m(1, 2));
    };
    for (auto* p : {&again->leftEye, &again->rightEye, &again->nose, &again->mouth, &again->chin}) carry(*p);
    for (auto* outline : {&again->jawOutline, &again->leftEyeOpening, &again->rightEyeOpening})
        for (auto& p : *outline) carry(p);
    // The feature boxes stay those of the first pass: they are axis-aligned boxes of the image.
    again->eyeBox = points->eyeBox;
    again->noseBox = points->noseBox;
    again->mouthBox = points->mouthBox;
    return again;
}

}  // namespace kadrello::face
