#pragma once
// The head frame of a found face: the frame predictor runs on up to six brightness variants of the
// face-centred working crop (background green); the variants whose frame is centred on the face are
// averaged, and the corners give the placement. Results are cached per path and rescaled to the size of
// the image of each later call.
#include "core/errors.h"
#include "face/face_models.h"
#include "face/face_types.h"
#include "face/locked_cache.h"
#include "face/randomness.h"

#include <optional>
#include <string>
#include <vector>

namespace kadrello::face {

inline constexpr int kShowImgH = 800;  // preview canvas height the zoom refers to

// How far a frame corner may lie outside the photograph, as a share of the photograph's width (across)
// and height (down). A face near an edge, or a portrait cut close around the head, puts part of its
// frame beyond it (the marked test portraits: up to 0.56 across, 0.39 down); a frame reaching further
// is no head frame but a predictor's nonsense, and it would size the slot's canvas from it.
inline constexpr double kFrameMarginShare = 1.0;

// The frame predictor gave no frame that fits the photograph in any brightness variant: the
// photograph counts as one without a face. The message is the English detail for the log.
class NoHeadFrame : public Error {
public:
    using Error::Error;
};

// Empty when every corner of `corners` (in pixels of a crop whose top-left corner lies at `cropStart`
// in the photograph) lies within kFrameMarginShare of a photograph of `photo` size and the frame's
// centre within the photograph; otherwise what is wrong, in English.
std::string frameOutsidePhoto(const FrameCorners& corners, cv::Point cropStart, cv::Size photo);

// The largest tilt of a head frame on the upright photograph that the which-way-up search gives: a face
// turned further would have been found a quarter turn on. A frame tilted beyond it has its corners in
// another order than the predictor's (a half or a quarter turn, or mirrored), and its cut would turn
// the face with it.
inline constexpr double kMaxUprightFrameTilt = 45.0;

// The smallest head frame, in heights of the face box it was predicted for: a head frame holds the
// whole head with room around it, one and a half to three face boxes high. A frame of a few pixels on
// a face box of hundreds would blow a speck of the photograph up into the slot.
inline constexpr double kMinFrameHeightOfBox = 0.25;

// Empty when `corners`, predicted for a face box `boxHeight` pixels high, span a frame that the
// placement can use: edges of at least a pixel, a left edge that is not horizontal, a height of at
// least kMinFrameHeightOfBox of the box (and one pixel), corners in the predictor's order (clockwise on
// the picture, from the top left) and a tilt within kMaxUprightFrameTilt; otherwise what is wrong, in
// English.
std::string frameShapeFault(const FrameCorners& corners, double boxHeight);

// Centre, tilt and zoom of the frame given by its corners. Throws ValueError for corners that span no
// frame (a zero-length edge, a horizontal left edge, a height below one pixel).
CuttingInfo placementFromCorners(const FrameCorners& corners, int showImgH = kShowImgH);

struct BrightnessVariant {
    double alpha = 0.0;
    double beta = 0.0;  // (0, 0) is the unchanged image
};

// The unchanged image, then the five fixed variants in an order drawn from `uniform`.
std::vector<BrightnessVariant> brightnessVariants(const Uniform01& uniform);

// Where the face box handed to the head-frame search comes from.
enum class FaceBoxOrigin {
    Given,             // a box from elsewhere (a rescaled cache record)
    FoundOnThisImage,  // the detectors' first box on the very image handed with it
};

// What is cached per path: the placement for an image of ow × oh pixels.
struct LandmarkRecord {
    int ow = 0, oh = 0;
    CuttingInfo info;
};

class HeadFrameSearch {
public:
    explicit HeadFrameSearch(FaceModels& models, Uniform01 uniform = processUniform);

    // The placement in the pixels of `inputRgb`; a frame at the image centre when there is no face box.
    // It is cached only when the cache was not cleared since `cacheGeneration`, which a caller reads
    // when its work on the photograph begins (by default: now), so that a drop landing during that work
    // cannot receive a placement found before it.
    // `origin` FoundOnThisImage: the face detectors' first box on `inputRgb` is `rect` (a fresh face
    // search found it on this very image), so the working crop of the unchanged image needs no detection.
    // Throws NoHeadFrame when the predictor's frame does not fit the photograph in any variant; nothing
    // is cached then.
    CuttingInfo detectLandmark(const cv::Mat& inputRgb, const std::optional<dlib::rectangle>& rect,
                               const FramePredictor& predictor, const std::string& filePath,
                               std::optional<std::uint64_t> cacheGeneration = std::nullopt,
                               FaceBoxOrigin origin = FaceBoxOrigin::Given);
    // detectLandmark, but a frame that fits nowhere (NoHeadFrame, its detail printed to the log) gives
    // nothing, or with `forceTrim` the placement of a photograph without a face.
    std::optional<CuttingInfo> placementOrNone(const cv::Mat& inputRgb, const std::optional<dlib::rectangle>& rect,
                                               const FramePredictor& predictor, const std::string& filePath,
                                               bool forceTrim, std::optional<std::uint64_t> cacheGeneration = std::nullopt,
                                               FaceBoxOrigin origin = FaceBoxOrigin::Given);
    std::uint64_t cacheGeneration() const { return cache_.generation(); }

    void clearCache() { cache_.clear(); }
    std::optional<LandmarkRecord> cachedRecord(const std::string& filePath) const { return cache_.get(filePath); }
    std::size_t cacheSize() const { return cache_.size(); }

private:
    FrameCorners averagedCorners(const cv::Mat& inputRgb, const dlib::rectangle& rect,
                                 const FramePredictor& predictor, bool rectIsFirstDetection);

    FaceModels& models_;
    Uniform01 uniform_;
    LockedCache<LandmarkRecord> cache_;
};

}  // namespace kadrello::face
