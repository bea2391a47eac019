#include "model_trial/trial_roles.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <functional>
#include <string_view>

#include <dlib/opencv/cv_image.h>
#include <opencv2/core.hpp>

#include "batch/grouping_descriptor.h"
#include "face/dlib_models.h"
#include "face/head_frame.h"
#include "ml/checked_build.h"
#include "ml/model_archive.h"
#include "ml/model_error.h"
#include "ml/tflite_model.h"
#include "plates/scoring_landmarker.h"

namespace kadrello::trial {
namespace {

// The run's working size: photographs are searched for plates and features at a long side of 2500. A
// checked build, whose dlib templates run instrumented and some thirty times slower, searches a
// photograph of a quarter of the sides, so that its tests load detectors in seconds, not minutes.
constexpr int kWorkingLongSide = kCheckedBuild ? 625 : 2500;
constexpr int kWorkingShortSide = kWorkingLongSide * 3 / 4;
// A face box as the face search gives one on a photograph of that size.
constexpr int kFaceBoxSide = 600;

// A photograph-like input: grey with noise, the same for every trial.
cv::Mat noiseImage(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG random(20231018);
    random.fill(image, cv::RNG::NORMAL, cv::Scalar::all(128), cv::Scalar::all(40));
    return image;
}

// A loader's failure as a LoadFailure of its kind; running out of memory goes on as it is, for the
// trial program to report as such.
template <typename Load>
auto loadOrFail(Load load) {
    try {
        return load();
    } catch (const LoadFailure&) {
        throw;
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) throw;
        const auto* model = dynamic_cast<const ml::ModelError*>(&e);
        throw LoadFailure(e.what(), model ? model->fault() : ml::ModelFault::damaged);
    }
}

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The processor time of the run, not the time on the clock: on a busy machine the clock runs on while
// the child waits for a processor, and the verdict would follow the machine's load, not the file.
double secondsOf(const std::function<void()>& run) {
    const double start = processorSeconds();
    run();
    return processorSeconds() - start;
}

double runTflite(std::vector<uint8_t> bytes, const std::string& name) {
    auto model = loadOrFail([&] {
        std::unique_ptr<ml::TfliteModel> loaded = ml::TfliteModel::fromBytes(std::move(bytes), name);
        loaded->allocate_tensors();
        return loaded;
    });
    for (const auto& input : model->get_input_details())
        model->set_tensor(input.index, cv::Mat(int(input.shape.size()), input.shape.data(), CV_32F, cv::Scalar(0)));
    return secondsOf([&] { model->invoke(); });
}

// A predictor of four parts gives the head-frame corners: one whose frame on the trial's face box could
// place no cut (corners closer than a pixel, listed in another order) gives no usable frame on a
// photograph either, and is refused here rather than at every photograph of a run.
void requireUsableFrame(const dlib::full_object_detection& shape, const std::string& name) {
    if (shape.num_parts() != 4) return;
    const face::FrameCorners corners{shape.part(0), shape.part(1), shape.part(2), shape.part(3)};
    if (const std::string fault = face::frameShapeFault(corners, kFaceBoxSide); !fault.empty())
        throw ml::ModelRefusal(name, "試しに動かすと頭の枠が切り抜きに使えない形になります", "on the trial's face box " + fault);
}

std::vector<uint8_t> asVector(const std::string& bytes) { return std::vector<uint8_t>(bytes.begin(), bytes.end()); }

}  // namespace

double detectionSeconds(const std::function<void(const cv::Mat&)>& detect) {
    // A flat picture too (a clipped white backdrop): a detector may fire on every window of one and on
    // none of the noise.
    const cv::Mat noise = noiseImage(kWorkingShortSide, kWorkingLongSide);
    const cv::Mat white(kWorkingShortSide, kWorkingLongSide, CV_8UC3, cv::Scalar::all(255));
    const double onNoise = secondsOf([&] { detect(noise); });
    return std::max(onNoise, secondsOf([&] { detect(white); }));
}

bool isOutOfMemory(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return true;
    if (const auto* cv = dynamic_cast<const cv::Exception*>(&error); cv && cv->code == cv::Error::StsNoMem) return true;
    if (std::string_view(error.what()).find("(-4:Insufficient memory)") != std::string_view::npos) return true;
    try {
        std::rethrow_if_nested(error);
    } catch (const std::exception& inner) {
        return isOutOfMemory(inner);
    } catch (...) {
    }
    return false;
}

double loadAndRunOnce(ml::TrialRole role, const std::string& bytes, const std::string& name) {
    switch (role) {
        case ml::TrialRole::tflite: return runTflite(asVector(bytes), name);
        case ml::TrialRole::landmarkerBundle: {
            auto member = loadOrFail([&] { return ml::readArchiveMember(asVector(bytes), plates::kTaskLandmarkModel, name); });
            return runTflite(std::move(member), name + "/" + plates::kTaskLandmarkModel);
        }
        case ml::TrialRole::shapePredictor: {
            const auto predictor = loadOrFail([&] { return face::shapePredictorFromBytes(bytes, name); });
            const cv::Mat image = noiseImage(2 * kFaceBoxSide, 2 * kFaceBoxSide);
            const dlib::rectangle box(kFaceBoxSide / 2, kFaceBoxSide / 2, 3 * kFaceBoxSide / 2 - 1, 3 * kFaceBoxSide / 2 - 1);
            dlib::full_object_detection shape;
            const double seconds = secondsOf([&] { shape = predictor(dlib::cv_image<dlib::rgb_pixel>(image), box); });
            requireUsableFrame(shape, name);
            return seconds;
        }
        case ml::TrialRole::detector: {
            const auto detector = loadOrFail([&] { return face::DlibFileDetector::fromBytes(bytes, name); });
            return detectionSeconds([&](const cv::Mat& picture) { detector->detect(picture); });
        }
        case ml::TrialRole::faceNetwork: {
            // The network is read and run in one call: its load is timed with the run, as a bound only.
            // It describes both trial chips, each read and run alone, and the slower bounds the run; a
            // descriptor that is not finite, or two alike, refuse the file (a ModelRefusal, which the
            // trial program replies as a failed run with its reason).
            const auto chips = batch::trialChips();
            std::array<batch::Descriptor, 2> descriptors{};
            double slowest = 0;
            for (size_t i = 0; i < chips.size(); ++i)
                slowest = std::max(slowest, secondsOf([&] {
                    try {
                        descriptors[i] = batch::describeChipOnce(bytes, name, chips[i]);
                    } catch (const face::ModelLoadError& e) {
                        if (isOutOfMemory(e)) throw;
                        throw LoadFailure(e.what());
                    }
                }));
            batch::refuseAlikeDescriptors(descriptors[0], descriptors[1], name);
            return slowest;
        }
    }
    throw std::logic_error("unknown role");
}

}  // namespace kadrello::trial
