// The trial's child tells a load that ran out of memory under its limit from a damaged file, however
// the loader reported it: a file that asks for too much memory must be refused for its memory, and
// the dlib loaders keep the error they caught, so that the child can find it. A detector's trial
// times its search of a flat white picture besides the noise.
#include "model_trial/trial_roles.h"

#include <ctime>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "face/dlib_models.h"
#include "ml/model_error.h"

namespace kadrello::trial {
namespace {

// The error `make` throws.
template <typename Make>
std::exception_ptr thrownBy(Make make) {
    try {
        make();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

bool outOfMemory(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isOutOfMemory(e);
    }
}

TEST(TrialOutOfMemory, IsFoundAsItselfNestedOrInTheTextOfAnotherError) {
    struct Case {
        const char* what;
        std::function<void()> thrower;
        bool outOfMemory;
    };
    const std::vector<Case> cases = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, true},
        {"OpenCV StsNoMem", [] { cv::error(cv::Error::StsNoMem, "Failed to allocate 4294967296 bytes", "f", "file", 1); }, true},
        {"OpenCV's StsNoMem in the text of a model error",
         [] {
             try {
                 cv::error(cv::Error::StsNoMem, "Failed to allocate 4294967296 bytes", "f", "file", 1);
             } catch (const cv::Exception& e) {
                 throw ml::ModelError(std::string("pair.tflite: the model failed to run (") + e.what() + ")");
             }
         },
         true},
        {"bad_alloc nested in a dlib load error",
         [] {
             try {
                 throw std::bad_alloc();
             } catch (const std::exception&) {
                 std::throw_with_nested(face::ModelLoadError("shape predictor cannot be read: x: std::bad_alloc"));
             }
         },
         true},
        {"another OpenCV error", [] { cv::error(cv::Error::StsBadArg, "bad argument", "f", "file", 1); }, false},
        {"a damaged file", [] { throw face::ModelLoadError("a tensor size is negative (-4736)"); }, false},
        {"a length error", [] { throw std::length_error("vector::_M_default_append"); }, false},
    };
    for (const Case& c : cases) EXPECT_EQ(outOfMemory(thrownBy(c.thrower)), c.outOfMemory) << c.what;
}

// The dlib loaders turn whatever dlib throws into their load error; the error they caught stays nested.
TEST(TrialOutOfMemory, TheDlibLoadersKeepTheErrorTheyCaught) {
    const std::vector<std::pair<const char*, std::function<void()>>> loads = {
        {"predictor", [] { face::shapePredictorFromBytes(std::string("\x01\x01", 2), "p.dat"); }},
        {"detector", [] { face::DlibFileDetector::fromBytes(std::string("\x01\x01", 2), "d.dat"); }},
    };
    for (const auto& [what, load] : loads) {
        try {
            load();
            ADD_FAILURE() << what << " loaded";
        } catch (const face::ModelLoadError& e) {
            EXPECT_NE(dynamic_cast<const std::nested_exception*>(&e), nullptr) << what << ": " << e.what();
        }
    }
}

double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool flat(const cv::Mat& picture) {
    double lowest = 0, highest = 0;
    cv::minMaxLoc(picture.reshape(1), &lowest, &highest);
    return lowest == highest;
}

// A detector may fire on every window of a flat picture and on none of a photograph's noise: the
// trial's figure is that of its search of a flat white picture when that one takes longer. The search
// here works only on flat pictures, for a twentieth of a second of processor time that it measures itself.
TEST(DetectorTrial, CountsTheSearchOfAFlatWhitePicture) {
    double spentOnFlat = 0;
    int whitePictures = 0;
    const double seconds = detectionSeconds([&](const cv::Mat& picture) {
        if (!flat(picture)) return;
        whitePictures += picture.at<cv::Vec3b>(0, 0) == cv::Vec3b(255, 255, 255);
        const double start = processorSeconds();
        volatile double sink = 0;
        while (processorSeconds() - start < 0.05) sink = sink + 1;
        spentOnFlat += processorSeconds() - start;
    });
    EXPECT_EQ(whitePictures, 1);
    EXPECT_GE(seconds, spentOnFlat);
}

}  // namespace
}  // namespace kadrello::trial
