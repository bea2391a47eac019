#pragma once
// Which quarter turn makes a photograph upright: the frontal face detector over slightly distorted,
// background-replaced copies of each turn, confirmed early by the order of eyes, nose and mouth in the
// head region, otherwise decided by hit ratio and mean confidence.
#include "face/models.h"
#include "face/randomness.h"

#include <optional>
#include <string>

namespace kadrello::face {

// The texts of the orientation-check control.
inline constexpr const char* kOrientationOff = "上下判定無し";
inline constexpr const char* kOrientationNormal = "上下判定通常";
inline constexpr const char* kOrientationCareful = "上下判定慎重";

struct TrialBudget {
    int challengeNum = 10;        // trials per turn
    int renzokuNofaceLimit = 4;   // misses in a row that end a turn
};

// The budget for a control text, or nothing when the search does not run: the control is missing
// (nullopt) or set to "上下判定無し". Any other unknown text is treated as the normal check.
std::optional<TrialBudget> trialBudgetFor(const std::optional<std::string>& orientationText);

struct OrientationTools {
    const FaceDetectorList* detectors = nullptr;
    const FeatureDetector* eye = nullptr;    // any of the three may be absent: it then finds nothing
    const FeatureDetector* kuchi = nullptr;
    const FeatureDetector* hana = nullptr;
    const BackgroundReplacer* segmenter = nullptr;
    Uniform01 uniform = processUniform;
};

// Whether eyes, nose and mouth found in the head region around the first detection lie in upright order.
// The detection is handed on as the head region's known face (SharedFindings::knownFace).
bool featureOrderConfirms(const cv::Mat& trialRgb, const dlib::rectangle& face, const OrientationTools& tools);

// The quarter turn (0..3) or kNoFace. `workingBgr` is not changed; `startIndex` is the turn tried first.
int searchOrientation(const cv::Mat& workingBgr, const TrialBudget& budget, int startIndex,
                      const OrientationTools& tools);

}  // namespace kadrello::face
