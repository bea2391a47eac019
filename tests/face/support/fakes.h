#pragma once
// Scripted stand-ins for the models of the face finding, so that the search rules can be followed
// step by step.
#include "face/face_search.h"
#include "face/models.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace kadrello::face::test {

// A uniform source that returns the scripted values in turn, then `fallback`.
Uniform01 scriptedUniform(std::vector<double> values, double fallback = 0.5);

// Face detectors whose answer is computed from the image.
class FunctionDetectors final : public FaceDetectorList {
public:
    using Answer = std::function<std::vector<Detection>(const cv::Mat&)>;
    explicit FunctionDetectors(Answer answer) : answer_(std::move(answer)) {}
    std::vector<Detection> run(const cv::Mat& image) const override {
        std::lock_guard lock(mutex_);
        ++calls_;
        return answer_(image);
    }
    int calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    Answer answer_;
    mutable std::mutex mutex_;
    mutable int calls_ = 0;
};

class FunctionFeature final : public FeatureDetector {
public:
    using Answer = std::function<std::vector<dlib::rectangle>(const cv::Mat&)>;
    explicit FunctionFeature(Answer answer) : answer_(std::move(answer)) {}
    std::vector<dlib::rectangle> detect(const cv::Mat& image) const override {
        ++calls;
        return answer_(image);
    }
    mutable int calls = 0;

private:
    Answer answer_;
};

class FunctionPredictor final : public FramePredictor {
public:
    using Answer = std::function<FrameCorners(const cv::Mat&, const dlib::rectangle&)>;
    explicit FunctionPredictor(Answer answer) : answer_(std::move(answer)) {}
    FrameCorners predict(const cv::Mat& rgb, const dlib::rectangle& box) const override {
        std::lock_guard lock(mutex_);
        boxes.push_back(box);
        return answer_(rgb, box);
    }
    mutable std::vector<dlib::rectangle> boxes;

private:
    Answer answer_;
    mutable std::mutex mutex_;
};

// A picture whose quarter turn can be read back after turning, scaling and small tilts: its top-left
// quadrant is red, the rest grey. quadrantTurn() says which turn an image shows (0..3).
cv::Mat markedPicture(int width, int height);
int quadrantTurn(const cv::Mat& rgbOrBgr, bool rgb);

// A reader that serves in-memory pictures by path and counts reads.
class MemoryPhotos {
public:
    void add(const std::string& path, cv::Mat bgr) { photos_[path] = std::move(bgr); }
    PhotoReader reader();
    int reads() const { return reads_; }

private:
    std::map<std::string, cv::Mat> photos_;
    int reads_ = 0;
};

}  // namespace kadrello::face::test
