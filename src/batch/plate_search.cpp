/*
 * Searches a photograph for a name plate in stages and stops at the first text read. The number of
 * candidate boxes alone decides between combining them into triples and sliding windows; one
 * photograph never gets both. Crops and windows are read first as they are, then through fresh
 * distortions, and the plate and paper finder runs only when these yield nothing. The cancel
 * callback comes before each read and distortion here, and what it throws ends the search.
 */
#include "batch/plate_search.h"

#include "batch/vector_utils.h"

#include <opencv2/imgproc.hpp>


namespace kadrello::batch {
namespace {

constexpr double kSizeRateLow = 0.9, kSizeRateHigh = 1.1;
constexpr double kKakudoMin = 75, kKakudoMax = 105;
constexpr double kCropMargin = 2.2;
constexpr int kLoopBound = 999;  // rows and columns of windows per size

cv::Point2d centre(const cv::Rect& box) { return {box.x + box.width / 2.0, box.y + box.height / 2.0}; }

double sizeRate(const cv::Rect& a, const cv::Rect& b) {
    return static_cast<double>(a.width + a.height) / static_cast<double>(b.width + b.height);
}

bool similarSize(double rate) { return rate >= kSizeRateLow && rate <= kSizeRateHigh; }

cv::Point2d codeCentre(const cv::Rect& p, const cv::Rect& q) { return (centre(p) + centre(q)) / 2; }

// One read of the search, after the cancel check.
plates::PlateRead readCode(const PlateSearchTools& tools, const cv::Mat& image) {
    if (tools.betweenReads) tools.betweenReads();
    return plates::get_code(tools.reader, image);
}

// A distorted copy to read, after the cancel check: on a large window the distortion takes as long as
// the read.
cv::Mat distortedCopy(const PlateSearchTools& tools, const cv::Mat& image) {
    if (tools.betweenReads) tools.betweenReads();
    return plates::stretchAndTurn(image, tools.uniform);
}

}  // namespace

bool looksLikeFinderPattern(double area, int width, int height) {
    if (width < 20 && height < 20) return false;
    // A solid square turned by 12 degrees still fills about 0.71 of its upright box and passes; at
    // 13 degrees it falls just under 0.7 and is dropped.
    const double extent = area / (static_cast<double>(width) * height);
    const double aspect = static_cast<double>(width) / height;
    return aspect > 0.8 && aspect < 1.4 && extent > 0.7;
}

std::vector<cv::Rect> candidateBoxes(const cv::Mat& orgimg) {
    cv::Mat grey, thresh;
    cv::cvtColor(orgimg, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, thresh, 150, 255, cv::THRESH_BINARY);
    std::vector<std::vector<cv::Point>> contours;
    // RETR_LIST also returns the outlines of holes, so a dark square on white is found, and the
    // nested squares of one finder pattern can each add a box.
    cv::findContours(thresh, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<cv::Rect> boxes;
    for (const auto& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        if (looksLikeFinderPattern(cv::contourArea(contour), box.width, box.height)) boxes.push_back(box);
    }
    return boxes;
}

// Image y grows downwards, so the larger y is the lower box. At most one order of two boxes
// passes, so trying every ordered pair accepts no pair twice.
bool isFinderPair(const cv::Rect& p, const cv::Rect& q) {
    const cv::Point2d cp = centre(p), cq = centre(q);
    return similarSize(sizeRate(p, q)) && cv::norm(cp - cq) > q.width + q.height && cq.x > cp.x && cp.y > cq.y;
}

bool isFinderCorner(const cv::Rect& p, const cv::Rect& q, const cv::Rect& r) {
    const cv::Point2d cr = centre(r), code = codeCentre(p, q);
    if (!similarSize(sizeRate(p, r)) || !(cr.x < code.x) || !(cr.y < code.y)) return false;
    // The ratio is 1 for a perfect square: centres r (50,50), p (50,150) and q (150,50) give 2 ·
    // 70.7 / 141.4. p and q must have passed isFinderPair, which keeps the divisor above zero.
    const double distanceRatio = 2 * cv::norm(cr - code) / cv::norm(centre(p) - centre(q));
    if (!(distanceRatio > 0.8) || !(distanceRatio < 1.2)) return false;
    // Directions from the top-left corners, as the layout of a code's finder patterns was measured.
    const double kakudo = getRadian(r.x, r.y, code.x, code.y) - getRadian(p.x, p.y, q.x, q.y);
    return kakudo < kKakudoMax && kakudo > kKakudoMin;
}

cv::Rect tripleCrop(const cv::Rect& p, const cv::Rect& q, const cv::Rect& r, cv::Size imageSize) {
    const cv::Point2d code = codeCentre(p, q);
    // With the code's centre at (200,200) and the patterns' centres 30 pixels from it on each
    // axis, the edges lie 30 · 2.2 = 66 pixels out, at 134 and 266. Right and bottom are
    // exclusive, so they may equal the image size.
    const int left = std::max(0, static_cast<int>(code.x - (code.x - centre(r).x) * kCropMargin));
    const int top = std::max(0, static_cast<int>(code.y - (code.y - centre(r).y) * kCropMargin));
    const int right = std::min(imageSize.width, static_cast<int>(code.x + (centre(q).x - code.x) * kCropMargin));
    const int bottom = std::min(imageSize.height, static_cast<int>(code.y + (centre(p).y - code.y) * kCropMargin));
    if (right <= left || bottom <= top) return {};
    return cv::Rect(cv::Point(left, top), cv::Point(right, bottom));
}

plates::PlateRead tripleSearch(const cv::Mat& orgimg, const std::vector<cv::Rect>& boxes, const PlateSearchTools& tools) {
    std::vector<cv::Mat> cutimgs;
    for (std::size_t p = 0; p < boxes.size(); ++p) {
        for (std::size_t q = 0; q < boxes.size(); ++q) {
            if (q == p || !isFinderPair(boxes[p], boxes[q])) continue;
            for (std::size_t r = 0; r < boxes.size(); ++r) {
                if (r == q || r == p || !isFinderCorner(boxes[p], boxes[q], boxes[r])) continue;
                const cv::Rect crop = tripleCrop(boxes[p], boxes[q], boxes[r], orgimg.size());
                if (crop.empty()) continue;
                // A view sharing orgimg's pixels: keeping it for the later passes copies no image.
                cutimgs.push_back(orgimg(crop));
                if (auto read = readCode(tools, cutimgs.back()); read.isPlate) return read;
            }
        }
    }
    // Every crop gets one distortion before any gets its next; 3 crops mean at most 3 · 49 = 147
    // further reads.
    for (int trycnt = 0; trycnt < kReadPasses; ++trycnt)
        for (const cv::Mat& crop : cutimgs)
            if (auto read = readCode(tools, distortedCopy(tools, crop)); read.isPlate)
                return read;
    return {};
}

std::vector<cv::Rect> searchWindows(cv::Size imageSize, int checkW) {
    std::vector<cv::Rect> windows;
    const int step = checkW / 2;
    if (step < 1) return windows;  // an image a few pixels wide: no window to read
    const double lowestTop = imageSize.height * 0.3333333333333333;
    for (int ty = 0; ty < kLoopBound; ++ty) {
        const int endY = imageSize.height - step * ty;
        const int cy = endY - checkW;
        // For 400-pixel windows in a 1200 × 900 image, tops 500 and 300 are kept and 100 ends the
        // rows; with 5 columns that makes 10 windows. A window taller than two thirds of the image
        // gives none.
        if (cy < lowestTop) break;
        for (int tx = 0; tx < kLoopBound; ++tx) {
            const int cx = step * tx;
            if (cx + checkW > imageSize.width) break;
            windows.emplace_back(cx, cy, checkW, checkW);
        }
    }
    return windows;
}

plates::PlateRead windowSearch(const cv::Mat& orgimg, const PlateSearchTools& tools) {
    const int width = orgimg.cols;
    for (int checkW : {width / 2, width / 3, width / 4}) {
        const std::vector<cv::Rect> windows = searchWindows(orgimg.size(), checkW);
        // All passes at one size finish before the next smaller size starts.
        for (int trycnt = 0; trycnt < kReadPasses && !windows.empty(); ++trycnt) {
            for (const cv::Rect& window : windows) {
                const cv::Mat view = orgimg(window);
                const cv::Mat image = trycnt == 0 ? view : distortedCopy(tools, view);
                if (auto read = readCode(tools, image); read.isPlate) return read;
            }
        }
    }
    return {};
}

plates::PlateRead searchPlate(const cv::Mat& noresizeImg, const cv::Mat& originalImg, const PlateSearchTools& tools) {
    const std::vector<cv::Rect> boxes = candidateBoxes(noresizeImg);
    // 30 boxes mean at most 30 · 29 · 28 = 24,360 ordered triples to test. Fewer than three boxes
    // form no triple, so the finder below follows at once.
    const plates::PlateRead read =
        boxes.size() <= KOUHO_MAX ? tripleSearch(noresizeImg, boxes, tools) : windowSearch(noresizeImg, tools);
    if (read.isPlate) return read;
    return plates::get_img_by_find_panel(originalImg, noresizeImg, tools.detectors, tools.reader, tools.uniform,
                                         tools.betweenReads);
}

}  // namespace kadrello::batch
