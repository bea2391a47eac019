#include "face/face_search.h"
#include "core/stop_check.h"

#include "face/image_ops.h"
#include "face/model_output_checks.h"

#include <algorithm>
#include <cstdio>

namespace kadrello::face {
namespace {

constexpr int kFaceBoxTries = 30;

cv::Mat tiltedIfNeeded(const cv::Mat& image, double deg) { return deg != 0.0 ? rotateImg(image, deg) : image; }

dlib::rectangle scaledBox(const dlib::rectangle& box, double factor) {
    auto scale = [factor](long v) { return static_cast<long>(static_cast<double>(v) * factor); };
    return {scale(box.left()), scale(box.top()), scale(box.right()), scale(box.bottom())};
}

}  // namespace

int workingSize(const FaceSearchOptions& options, bool miniMode) {
    if (miniMode) return 750;
    if (options.mode != 2) return 1500;
    return options.speedval.value_or(options.speedSlider);
}

FaceSearch::FaceSearch(FaceModels& models, PhotoReader reader, Uniform01 uniform)
    : models_(models), reader_(std::move(reader)), uniform_(std::move(uniform)) {}

std::optional<int> FaceSearch::lastRotationNo() const {
    const int value = lastRotationNo_.load();
    if (value < 0) return std::nullopt;
    return value;
}

FaceSearchResult FaceSearch::findFaceFromImg(const std::string& filePath, const FaceSearchOptions& options,
                                             int xmax, int ymax, bool miniMode) {
    if (!models_.hasDetectors()) {
        models_.detectors();
        models_.predictor();
    }
    // The feature detectors load first, so that a broken model file fails every search, cached or not.
    models_.eye();
    models_.kuchi();
    models_.hana();
    const std::uint64_t generation = cache_.generation();
    PhotoRead photo = reader_(filePath);
    checkForStop();
    cv::Mat face = shrinkToLongSide(photo.image, workingSize(options, miniMode));
    // Every later step makes a new picture of either rather than writing into it, so both start as one.
    cv::Mat working = face;
    if (const auto record = cache_.get(filePath)) return answerFromRecord(*record, working, photo.image, photo.colour);
    return searchAfresh(filePath, options, xmax, ymax, face, working, photo.image, photo.colour, generation);
}

FaceSearchResult FaceSearch::answerFromRecord(const FaceRecord& record, cv::Mat working, cv::Mat read,
                                              ColourPair colour) const {
    // The face image of a hit is the working image in RGB: turned and tilted once for both (the turn
    // treats every channel alike, so the order of turning and converting does not change a pixel).
    working = tiltedIfNeeded(turnQuarter(working, std::max(record.rGet, 0)), record.tmpDeg);
    const cv::Mat faceRgb = bgrToRgb(working);
    FullImage full(std::move(read), std::max(record.rGet, 0), record.tmpDeg);
    // One ratio for both axes: the face image of a hit has the proportions of the one recorded.
    const double bairitsu = static_cast<double>(faceRgb.rows) / record.shape.height;
    std::optional<dlib::rectangle> rect;
    if (record.rect) rect = scaledBox(*record.rect, bairitsu);
    return {record.isFace, faceRgb, rect, false, working, full, std::move(colour)};
}

int FaceSearch::orientationOf(const cv::Mat& working, const TrialBudget& budget) {
    int expected = -1;
    lastRotationNo_.compare_exchange_strong(expected, 0);
    const auto eye = models_.eye();
    const auto kuchi = models_.kuchi();
    const auto hana = models_.hana();
    const auto detectors = models_.detectors();
    const auto segmenter = models_.segmenter();
    OrientationTools tools{detectors.get(), eye.get(), kuchi.get(), hana.get(), segmenter.get(), uniform_};
    return searchOrientation(working, budget, lastRotationNo_.load(), tools);
}

FaceSearchResult FaceSearch::searchAfresh(const std::string& filePath, const FaceSearchOptions& options,
                                          int xmax, int ymax, cv::Mat face, cv::Mat working, cv::Mat read,
                                          ColourPair colour, std::uint64_t generation) {
    int rGet = 0;
    if (const auto budget = trialBudgetFor(options.orientationText)) {
        face = fitInto(face, xmax, ymax);
        try {
            rGet = orientationOf(working, *budget);
        } catch (const ModelOutputRefused& e) {
            // Nothing the model said of this photograph can be trusted to place a cut.
            std::printf("%s: no face found: %s\n", filePath.c_str(), e.what());
            std::fflush(stdout);
            rGet = kNoFace;
        }
    }
    if (rGet != kNoFace) {
        lastRotationNo_.store(rGet);
        face = turnQuarter(face, rGet);
        working = turnQuarter(working, rGet);
        const auto detectors = models_.detectors();
        const cv::Mat uprightRgb = bgrToRgb(face);
        for (int attempt = 0; attempt < kFaceBoxTries; ++attempt) {
            checkForStop();
            cv::Mat faceRgb = uprightRgb;
            double tmpDeg = 0.0;
            if (attempt > 0) {
                tmpDeg = uniform_() * 15.0 - 7.5;
                faceRgb = rotateImg(faceRgb, tmpDeg);
            }
            const auto found = detectors->run(faceRgb);
            if (found.empty()) continue;
            const dlib::rectangle rect = found.front().rect;
            working = tiltedIfNeeded(working, tmpDeg);
            cache_.put(filePath, FaceRecord{rGet, true, tmpDeg, rect, faceRgb.size()}, generation);
            return {true, faceRgb, rect, true, working, FullImage(std::move(read), rGet, tmpDeg), std::move(colour)};
        }
    }
    cache_.put(filePath, FaceRecord{rGet, false, 0.0, std::nullopt, working.size()}, generation);
    FullImage full(std::move(read), std::max(rGet, 0), 0.0);
    return {false, bgrToRgb(working), std::nullopt, false, working, std::move(full), std::move(colour)};
}

}  // namespace kadrello::face
