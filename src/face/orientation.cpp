/*
 * Tries the four quarter turns in order from a start index, runs a budgeted series of trials on
 * each and stops at the first turn that is good enough. A trial makes the background green and
 * runs the face detectors; early hits go on to the eye, mouth and nose detectors, whose rows can
 * settle the turn at once. Otherwise hit ratio and mean confidence decide, and the best weaker
 * turn is kept as a fallback.
 */
#include "face/orientation.h"

#include "face/image_ops.h"
#include "core/stop_check.h"

#include <opencv2/imgproc.hpp>

namespace kadrello::face {
namespace {

// Hits are compared as a share of the trials: above 0.95 takes all 10 of 10 or at least 29 of 30,
// below 0.05 means no hit in 10 or at most one in 30.
constexpr double kOkFaceDetectPer = 0.95;
constexpr double kOkConfidences = 0.8;
constexpr double kNoFaceDetectPer = 0.05;

std::optional<double> firstCentreRow(const FeatureDetector* detector, const cv::Mat& head, SharedFindings& shared) {
    if (detector == nullptr) return std::nullopt;
    const auto boxes = detector->detectSharing(head, shared);
    if (boxes.empty()) return std::nullopt;
    const auto& b = boxes.front();
    return b.top() + (b.bottom() - b.top()) / 2.0;
}

// The region from 3.4 half-heights above the face centre to 2.6 below, 2.5 half-widths to each side,
// clamped to the image; empty when the box lies wholly outside it.
cv::Rect headRegion(const dlib::rectangle& face, cv::Size image) {
    // A box from 100 to 200 both ways in a 400 x 400 image has half sizes 50 and centre 150: rows
    // -20 to 280, clamped to 0 to 280, and columns 25 to 275.
    const double harfW = (face.right() - face.left()) / 2.0;
    const double harfH = (face.bottom() - face.top()) / 2.0;
    const double cx = (face.left() + face.right()) / 2.0;
    const double cy = (face.top() + face.bottom()) / 2.0;
    int top = static_cast<int>(cy - 3.4 * harfH);
    int bottom = static_cast<int>(cy + 2.6 * harfH);
    int left = static_cast<int>(cx - 2.5 * harfW);
    int right = static_cast<int>(cx + 2.5 * harfW);
    if (!(top > 0)) top = 0;
    if (!(bottom < image.height)) bottom = image.height;
    if (!(left > 0)) left = 0;
    if (!(right < image.width)) right = image.width;
    if (bottom <= top || right <= left) return {};
    return {left, top, right - left, bottom - top};
}

cv::Mat distortedTrial(const cv::Mat& turned, const Uniform01& uniform) {
    // The height scales by 0.95 up to 1.05 and the tilt runs from -7.5 up to 7.5; the scale is
    // drawn first, which matters to a scripted source.
    const double scale = 0.95 + 0.1 * uniform();
    cv::Mat scaled;
    cv::resize(turned, scaled, cv::Size(), 1.0, scale, cv::INTER_AREA);
    return rotateImg(scaled, 15.0 * uniform() - 7.5);
}

struct TurnOutcome {
    bool confirmed = false;
    int hits = 0;
    double confidenceSum = 0.0;
};

TurnOutcome runTrials(const cv::Mat& turned, const TrialBudget& budget, const OrientationTools& tools) {
    TurnOutcome turn;
    int missesInRow = 0;
    for (int i = 0; i < budget.challengeNum; ++i) {
        checkForStop();  // each trial runs the detectors over the whole working image
        const cv::Mat distorted = i > 0 ? distortedTrial(turned, tools.uniform) : turned;
        const cv::Mat trial = bgrToRgb(tools.segmenter->greenBackground(distorted));
        checkForStop();
        const auto found = tools.detectors->run(trial);
        if (found.empty()) {
            // Reaching the limit wipes earlier hits too, so the caller sees a ratio of 0 and
            // passes over this turn.
            if (++missesInRow == budget.renzokuNofaceLimit) {
                turn.hits = 0;
                turn.confidenceSum = 0.0;
                return turn;
            }
            continue;
        }
        ++turn.hits;
        turn.confidenceSum += found.front().confidence;
        missesInRow = 0;
        // Only early hits are checked for feature order: the first 5 of 10 trials, the first 15 of
        // 30.
        if (turn.hits <= budget.challengeNum / 2.0 && featureOrderConfirms(trial, found.front().rect, tools)) {
            turn.confirmed = true;
            return turn;
        }
    }
    return turn;
}

}  // namespace

std::optional<TrialBudget> trialBudgetFor(const std::optional<std::string>& orientationText) {
    if (!orientationText || *orientationText == kOrientationOff) return std::nullopt;
    if (*orientationText == kOrientationCareful) return TrialBudget{30, 6};
    return TrialBudget{10, 4};
}

bool featureOrderConfirms(const cv::Mat& trialRgb, const dlib::rectangle& face, const OrientationTools& tools) {
    const cv::Rect region = headRegion(face, trialRgb.size());
    if (region.empty()) return false;
    const cv::Mat head = trialRgb(region);  // a view: the detectors only read it
    SharedFindings shared;
    // The detectors see the cut-out alone, so the face box moves into its coordinates.
    shared.knownFace = dlib::translate_rect(face, -region.x, -region.y);
    const auto eye = firstCentreRow(tools.eye, head, shared);
    const auto mouth = firstCentreRow(tools.kuchi, head, shared);
    const auto nose = firstCentreRow(tools.hana, head, shared);
    // The first complete case decides, even when its order is wrong.
    if (eye && mouth && nose) return *eye < *nose && *nose < *mouth;
    // From here at least one feature is missing, and the rows of two found ones decide; a single
    // one confirms nothing.
    if (eye && mouth) return *eye < *mouth;
    if (nose && mouth) return *nose < *mouth;
    if (eye && nose) return *eye < *nose;
    return false;
}

int searchOrientation(const cv::Mat& workingBgr, const TrialBudget& budget, int startIndex,
                      const OrientationTools& tools) {
    int chosen = kNoFace;
    double maxConfidences = 0.0;
    for (int rno = 0; rno < 4; ++rno) {
        const int r = (startIndex + rno) % 4;
        const TurnOutcome turn = runTrials(turnQuarter(workingBgr, r), budget, tools);
        if (turn.confirmed) return r;
        const double per = static_cast<double>(turn.hits) / budget.challengeNum;
        const double conf = turn.hits == 0 ? 0.0 : turn.confidenceSum / turn.hits;
        if (per > kOkFaceDetectPer && conf > kOkConfidences) return r;
        // This comes before the plain confidence test, so one hit in 30 trials, a ratio of 0.033,
        // cannot win however confident it is.
        if (per < kNoFaceDetectPer) continue;
        if (conf > kOkConfidences) return r;
        // Strictly greater, so a tie keeps the turn tried earlier.
        if (conf > maxConfidences) {
            maxConfidences = conf;
            chosen = r;
        }
    }
    return chosen;
}

}  // namespace kadrello::face
