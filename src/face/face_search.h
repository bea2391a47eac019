#pragma once
// The face search: one photograph file in, the picture turned upright (and slightly tilted when the box
// was found at a tilt), its face box, a working copy and a full-resolution copy, cached per path.
#include "face/face_models.h"
#include "face/face_types.h"
#include "face/full_image.h"
#include "face/locked_cache.h"
#include "face/orientation.h"
#include "face/randomness.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kadrello::face {

// The control values a search reads, copied on the user-interface thread when the load is asked for.
struct FaceSearchOptions {
    std::optional<std::string> orientationText = std::string(kOrientationNormal);  // nullopt: no control
    int mode = 2;                       // screen number; 2 is the trimming screen
    std::optional<int> speedval = 2500; // live output quality
    int speedSlider = 2500;             // read only when speedval is missing
};

// Long-side limit of the working image: 750 for the previews, else 1500 off the trimming screen, else the
// output quality.
int workingSize(const FaceSearchOptions& options, bool miniMode);

// A photograph as the image reader gives it: BGR, upright by its EXIF orientation, and its colour pair.
struct PhotoRead {
    cv::Mat image;
    ColourPair colour;
};
using PhotoReader = std::function<PhotoRead(const std::filesystem::path&)>;

struct FaceSearchResult {
    bool isFace = false;
    cv::Mat faceRgb;                      // the picture the box lies in (RGB)
    std::optional<dlib::rectangle> rect;  // set exactly when isFace
    bool rectFoundOnFaceRgb = false;      // rect is the detectors' first box on faceRgb itself (a fresh search)
    cv::Mat working;                      // BGR, long side at most the working size
    FullImage full;                       // BGR, the file's resolution
    ColourPair colour;
};

// What the cache keeps per path: no images, so a drop of thousands of photographs costs a few dozen
// bytes each. The colour pair is not kept either: every hit reads the file again and takes it from there.
struct FaceRecord {
    int rGet = 0;  // 0..3 or kNoFace
    bool isFace = false;
    double tmpDeg = 0.0;
    std::optional<dlib::rectangle> rect;
    cv::Size shape;  // size of the face image the box was found in (the working image when none was)
};

class FaceSearch {
public:
    FaceSearch(FaceModels& models, PhotoReader reader, Uniform01 uniform = processUniform);

    FaceSearchResult findFaceFromImg(const std::string& filePath, const FaceSearchOptions& options,
                                     int xmax = 1000, int ymax = 1000, bool miniMode = false);

    // A drop of folders or files: every path is searched afresh.
    void clearCache() { cache_.clear(); }
    std::optional<FaceRecord> cachedRecord(const std::string& filePath) const { return cache_.get(filePath); }
    std::size_t cacheSize() const { return cache_.size(); }

    // The turn tried first by the next orientation search; nothing before the first fresh search.
    std::optional<int> lastRotationNo() const;
    void setLastRotationNo(int quarterTurn) { lastRotationNo_.store(quarterTurn); }

    FaceModels& models() { return models_; }

private:
    FaceSearchResult answerFromRecord(const FaceRecord& record, cv::Mat working, cv::Mat read, ColourPair colour) const;
    FaceSearchResult searchAfresh(const std::string& filePath, const FaceSearchOptions& options, int xmax,
                                  int ymax, cv::Mat face, cv::Mat working, cv::Mat read, ColourPair colour,
                                  std::uint64_t generation);
    int orientationOf(const cv::Mat& working, const TrialBudget& budget);

    FaceModels& models_;
    PhotoReader reader_;
    Uniform01 uniform_;
    LockedCache<FaceRecord> cache_;
    std::atomic<int> lastRotationNo_{-1};  // -1: not yet created
};

// The reader the application uses (the image-file reader of the crop rendering).
PhotoReader photoFileReader();

}  // namespace kadrello::face
