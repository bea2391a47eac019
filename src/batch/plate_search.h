#pragma once
// The name-plate search of one photograph in a run with plates: square-looking blobs of the thresholded
// photograph are taken as possible QR finder patterns; triples laid out like the three finder patterns
// of a code are cut out and read; a photograph with too many blobs is searched with sliding windows
// instead; when neither reads a plate, the plate and paper finder has the last word.
#include "face/randomness.h"
#include "plates/plate_finder.h"
#include "plates/qr_reader.h"

#include <opencv2/core.hpp>

#include <functional>
#include <vector>

namespace kadrello::batch {

// Up to this many candidate boxes the triple search runs; with more, the window search.
inline constexpr std::size_t KOUHO_MAX = 30;
// Passes of the second round of the triple search (every crop distorted afresh) and of the window search
// (the first pass plain, the others distorted).
inline constexpr int kReadPasses = 49;

// What the search reads and uses. Everything in it is safe to share between threads.
struct PlateSearchTools {
    const plates::QrReader& reader;
    const plates::PlateDetectors& detectors;
    face::Uniform01 uniform = face::processUniform;
    // Called before every read of a crop or window and between the finder's steps; throws to end the
    // search (a cancelled run), so that a cancel never waits for the rest of a photograph's search.
    std::function<void()> betweenReads = {};
};

// A contour with this area and bounding box may be a finder pattern: not both sides below 20 pixels,
// aspect width / height strictly between 0.8 and 1.4, and more than 0.7 of the box filled.
bool looksLikeFinderPattern(double area, int width, int height);

// The candidate boxes of a full-resolution BGR photograph: the bounding boxes ([xmin, ymin, width,
// height]) of every contour of the image thresholded at 150 that looks like a finder pattern, in the
// order the contour finder returns them.
std::vector<cv::Rect> candidateBoxes(const cv::Mat& orgimg);

// p the lower-left and q the upper-right finder pattern of one code: similar sizes (ratio 0.9 to 1.1),
// apart by more than q's width plus height, q to the right of and above p.
bool isFinderPair(const cv::Rect& p, const cv::Rect& q);
// r the upper-left pattern of the code that p and q span: similar to p, above and left of the code's
// centre, about as far from it as half the p–q distance (ratio 0.8 to 1.2, exclusive), and at a corner
// of 75 to 105 degrees (exclusive) to the p–q direction.
bool isFinderCorner(const cv::Rect& p, const cv::Rect& q, const cv::Rect& r);

// The region read for a triple: from the code's centre 2.2 times as far as the centre of r (left and
// top), of q (right) and of p (bottom), clipped to the image.
cv::Rect tripleCrop(const cv::Rect& p, const cv::Rect& q, const cv::Rect& r, cv::Size imageSize);

// The triple search over 3 to KOUHO_MAX boxes: every accepted triple's crop is read at once; when none
// reads, all crops are read again in kReadPasses distorted passes. Stops at the first plate text.
plates::PlateRead tripleSearch(const cv::Mat& orgimg, const std::vector<cv::Rect>& boxes, const PlateSearchTools& tools);

// The windows of one size (`checkW` pixels square, moving by half their size) over the lower two thirds
// of an image: rows from the bottom edge up while a window's top edge lies at or below a third of the
// height, columns from the left edge while the window lies inside the width; in the order they are read.
std::vector<cv::Rect> searchWindows(cv::Size imageSize, int checkW);

// The window search: for the window sizes of a half, a third and a quarter of the width in turn, a plain
// pass and kReadPasses - 1 distorted passes over every window. Stops at the first plate text.
plates::PlateRead windowSearch(const cv::Mat& orgimg, const PlateSearchTools& tools);

// The whole search of one loaded photograph: `noresizeImg` at full resolution and `originalImg`, its
// working image (both BGR, upright; the per-photo loader's images). (false, "") when no means read a
// plate; the photograph is then named after its file.
plates::PlateRead searchPlate(const cv::Mat& noresizeImg, const cv::Mat& originalImg, const PlateSearchTools& tools);

}  // namespace kadrello::batch
