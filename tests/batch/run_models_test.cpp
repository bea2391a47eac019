// The check before a run: every model file the run will use is loaded and must take the program's
// tensors; a file that cannot serve refuses the run with one Japanese message naming it and the reason.
#include "batch/run_models.h"

#include <algorithm>
#include <fstream>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <functional>
#include <limits>
#include <thread>
#include <optional>
#include <regex>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "batch/choice_models.h"
#include "batch/grouping_descriptor.h"
#include "batch/grouping_network_bytes.h"
#include "batch/support/grouping_models.h"
#include "ml/support/crashing_trial.h"
#include "ml/model_trial.h"
#include "ml/tflite_model.h"
#include "face/dlib_models.h"
#include "plates/plate_finder.h"
#include "plates/scoring_landmarker.h"
#include "plates/scoring_pair.h"
#include "plates/support/scoring_test_models.h"
#include "support/test_support.h"

namespace kadrello::batch {
namespace {

namespace fs = std::filesystem;
using kadrello::test::TempDir;
using kadrello::test::writeFile;
using Bytes = std::vector<uint8_t>;

Bytes scoringModel(int side, int landmarks, int outputs) {
    return test::scoringModelBytes(side, side, landmarks, std::vector<float>(outputs * side * side, 0.0f),
                                   std::vector<float>(outputs * landmarks, 0.0f), std::vector<float>(outputs, 0.0f));
}

Bytes pairModel() { return scoringModel(512, 2 * plates::kLandmarkValues, 2); }
Bytes eyeModel() { return scoringModel(256, plates::kLandmarkValues, 2); }

// The pair model's inputs and an operator the reader cannot build.
Bytes pairModelWithUnknownOperator() {
    test::TinyTflite m;
    const int image = m.tensor("image", {1, 512, 512, 1});
    const int landmarks = m.tensor("landmarks", {1, 2 * plates::kLandmarkValues});
    const int out = m.tensor("scores", {1, 2});
    m.addOperator(48 /* TOPK_V2 */, {landmarks, m.intConstant("k", {}, {2})}, {out});
    m.setInputs({image, landmarks});
    m.setOutputs({out});
    return m.bytes();
}

Bytes firstHalf(const Bytes& bytes) { return Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2); }

void write(const fs::path& file, const Bytes& bytes) { writeFile(file, std::string(bytes.begin(), bytes.end())); }

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A models folder with every file of a selection in working order.
class RunModelCheck : public ::testing::Test {
protected:
    void SetUp() override {
        write(models / kIdentityModelFile, pairModel());
        write(models / plates::kEyeModelFile, eyeModel());
        test::writeGroupingModels(models.path());
    }

    std::shared_ptr<const RunModels> load(const std::string& selection, bool withPlates) {
        const fs::path folder = models.path();
        RunModelSources sources{folder, [folder] {
                                    return std::make_shared<const plates::PlateDetectors>(plates::loadPlateDetectors(folder));
                                }, &scoring};
        return loadRunModels(selection, withPlates, sources);
    }

    TempDir models;
    int eyeLoads = 0;
    // The task file when the test writes one, else a landmarker that finds nothing.
    plates::ScoringModels scoring{[this]() -> std::shared_ptr<const plates::ScoringLandmarker> {
                                      struct NoFace final : plates::ScoringLandmarker {
                                          std::optional<std::vector<float>> landmarks(const cv::Mat&) const override { return {}; }
                                      };
                                      const fs::path task = models / plates::kFaceLandmarkerFile;
                                      if (!fs::exists(task)) return std::make_shared<NoFace>();
                                      return plates::taskLandmarker(task, face::frontalFaceDetectors());
                                  },
                                  [this] {
                                      ++eyeLoads;
                                      auto model = ml::TfliteModel::fromFile(models / plates::kEyeModelFile);
                                      model->allocate_tensors();
                                      return std::shared_ptr<ml::TfliteModel>(std::move(model));
                                  }};
};

TEST_F(RunModelCheck, WorkingFilesAreLoadedOnceAndKeptForTheRun) {
    const auto grouping = load("AI証明(2枚)", false);
    ASSERT_TRUE(grouping->pairModel);
    EXPECT_TRUE(grouping->descriptors);
    EXPECT_FALSE(grouping->plateDetectors);
    const auto plates = load("AI証明(1枚)", true);
    EXPECT_TRUE(plates->pairModel);
    EXPECT_FALSE(plates->descriptors);  // the plate branch does not group
    EXPECT_TRUE(plates->plateDetectors);
    // The eye model serves every run from the shared scoring models.
    EXPECT_EQ(eyeLoads, 1);
    const auto none = load("AIセレクト無し", true);
    EXPECT_FALSE(none->pairModel);
}

// The window's trials ahead leave the run-start check nothing to try; and given up as the window
// closes, a trial leaves no verdict behind, so the next load tries the file again.
TEST_F(RunModelCheck, TrialsAheadLeaveTheCheckNothingToTryAndAGivenUpTrialNoVerdict) {
    // Contents no other test has had tried in this process.
    const int side = 512, n = 2 * plates::kLandmarkValues;
    write(models / kIdentityModelFile, test::scoringModelBytes(side, side, n, std::vector<float>(2 * side * side, 0.25f),
                                                               std::vector<float>(2 * n, 0.0f), std::vector<float>(2, 0.0f)));
    {
        const ModelTrialsAhead ahead(models.path());
        for (int waited = 0; !ahead.finished() && waited < 6000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(ahead.finished());
    }
    const std::size_t before = ml::trialsRun();
    load("AI証明(2枚)", false);
    EXPECT_EQ(ml::trialsRun(), before);

    TempDir other, scripts;
    writeFile(other / "modnet.tflite", "given up while tried");
    // One stand-in, first waiting and then accepting: a verdict kept from the first would answer for it.
    const fs::path stub = scripts / "stub";
    writeFile(stub, "#!/bin/sh\nexec /bin/sleep 60\n");
    ::chmod(stub.c_str(), 0755);
    const ml::TrialProgramStandIn standIn(stub);
    {
        const ModelTrialsAhead ahead(other.path());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    writeFile(stub, "#!/bin/sh\necho 'ok 0'\n");
    EXPECT_NO_THROW(ml::passTrial("given up while tried", ml::TrialRole::tflite, "modnet.tflite"));
}

// A preview's load or a sheet's render hands its error across threads as a pointer; a load that ended
// without an exception object hands an empty one, and is no model's failure. Rethrowing an empty
// pointer ends the program, so that case runs in a child of its own.
TEST(CarriedModelFailure, IsTheModelFilesOnlyForAModelsErrorAndNothingForAnEmptyPointer) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(modelFailureOf(std::exception_ptr()) ? 1 : 0), ::testing::ExitedWithCode(0), "");
    testing::internal::CaptureStdout();
    const auto refused = modelFailureOf(std::make_exception_ptr(ml::ModelRefusal("modnet.tflite", "理由", "detail")));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->file, "modnet.tflite");
    EXPECT_EQ(refused->reason, "理由");
    EXPECT_FALSE(modelFailureOf(std::make_exception_ptr(std::runtime_error("no model's"))));
    EXPECT_FALSE(modelFailureOf(std::make_exception_ptr(42)));
}

// A FIFO named like a model (left by a tool, or a file that never finishes arriving) is refused at once:
// the check runs on the window's thread, and a read that waited on it would freeze the window.
TEST_F(RunModelCheck, AFifoNamedLikeAModelIsRefusedWithoutWaiting) {
    for (const char* file : {plates::kPlateDetectorFile, plates::kFaceLandmarkerFile}) {
        const fs::path fifo = models / file;
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string message = test::withoutWaitingOn(fifo, [this] {
            try {
                load("AI証明(1枚)", true);
                return std::string("not refused");
            } catch (const RunModelRefusal& refusal) {
                return std::string(refusal.what());
            }
        });
        EXPECT_EQ(message, std::string("モデルファイル「") + file +
                               "」は使えません（ファイルが壊れているか、読み込めません）。modelsフォルダのファイルを確かめてから実行してください。");
        fs::remove(fifo);
    }
}

struct Damage {
    const char* name;
    const char* file;
    std::function<std::string(const fs::path&)> contents;  // from the working file
    bool withPlates;
    const char* reason;            // in the box ("" for any)
    const char* logged;            // in the log's line, in English
    bool crashesInTrial = false;  // the file stays sound, and its trial crashes
};

void PrintTo(const Damage& d, std::ostream* out) { *out << d.name; }

// The reason in the brackets of a refusal box.
std::string reasonIn(const std::string& message) {
    const std::string open = "」は使えません（", close = "）。modelsフォルダ";
    const std::size_t from = message.find(open), to = message.rfind(close);
    if (from == std::string::npos || to == std::string::npos || to < from) return message;
    return message.substr(from + open.size(), to - from - open.size());
}

class UnusableModel : public RunModelCheck, public ::testing::WithParamInterface<Damage> {};

TEST_P(UnusableModel, RefusesTheRunNamingTheFileAndTheReason) {
    const Damage& d = GetParam();
    const fs::path file = models / d.file;
    writeFile(file, d.contents(file));
    const test::TempDir scripts;
    std::optional<test::CrashingTrial> crash;
    if (d.crashesInTrial) crash.emplace(scripts, d.file);
    testing::internal::CaptureStdout();
    std::string message = "not refused";
    try {
        load("AI証明(1枚)", d.withPlates);
    } catch (const RunModelRefusal& refusal) {
        message = refusal.what();
        EXPECT_TRUE(refusal.fault()) << message;
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(message.rfind(std::string("モデルファイル「") + d.file + "」は使えません（", 0), 0u) << message;
    EXPECT_NE(message.find(d.reason), std::string::npos) << message;
    EXPECT_NE(message.find("modelsフォルダのファイルを確かめてから実行してください。"), std::string::npos) << message;
    // The box says what is wrong in Japanese; the reader's English goes to the log, on one line that
    // names the file.
    const std::string reason = reasonIn(message);
    EXPECT_FALSE(std::regex_search(reason, std::regex("[a-z]{2}"))) << "an English word in the box: " << reason;
    EXPECT_NE(log.find(std::string("model file refused: ") + d.file + ": "), std::string::npos) << log;
    EXPECT_NE(log.find(d.logged), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

std::function<std::string(const fs::path&)> bytesOf(Bytes (*make)()) {
    return [make](const fs::path&) { const Bytes b = make(); return std::string(b.begin(), b.end()); };
}

// The working file as it is.
std::string unchanged(const fs::path& file) { return readAll(file); }

std::string truncated(const fs::path& file) {
    const std::string whole = readAll(file);
    return whole.substr(0, whole.size() / 2);
}

// A network of the grouping's type whose top layer has every weight `weight`.
std::function<std::string(const fs::path&)> networkWithDescriptorWeights(float weight) {
    return [weight](const fs::path&) {
        return passedNetworkBytesWithDescriptorWeights(cv::Mat(150, 150, CV_8UC3, cv::Scalar(200, 150, 90)), weight);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableModel,
    ::testing::Values(
        Damage{"eye_input_shape", plates::kEyeModelFile, [](const fs::path&) {
                   const Bytes b = scoringModel(128, plates::kLandmarkValues, 2);
                   return std::string(b.begin(), b.end());
               }, true, "入力が 1×256×256×1、1×1434 ではなく 1×128×128×1、1×1434 です", "its tensors are not the ones"},
        Damage{"pair_single_output", kIdentityModelFile, [](const fs::path&) {
                   const Bytes b = scoringModel(512, 2 * plates::kLandmarkValues, 1);
                   return std::string(b.begin(), b.end());
               }, true, "最初の出力が 1×n（n は 2 以上）ではなく 1×1 です", "its tensors are not the ones"},
        Damage{"pair_unknown_operator", kIdentityModelFile, bytesOf(pairModelWithUnknownOperator), true,
               "このプログラムでは組み立てられない演算が含まれています",
               "unsupported operator TOPK_V2"},
        Damage{"pair_truncated", kIdentityModelFile, truncated, true, "ファイルが壊れているか、読み込めません", "the load failed"},
        Damage{"network_truncated", kFaceRecognitionFile, truncated, false, "ファイルが壊れているか、読み込めません",
               "the load failed: model file cannot be read"},
        // Networks that load and run, and answer what groups nobody: their trial refuses them.
        Damage{"network_descriptor_weights_nan", kFaceRecognitionFile,
               networkWithDescriptorWeights(std::numeric_limits<float>::quiet_NaN()), false, "（顔の特徴量が数値になりません）",
               "the run failed: varden_face_recognition_resnet_model_v1.dat: the network's descriptor is not finite"},
        Damage{"network_descriptor_weights_infinite", kFaceRecognitionFile,
               networkWithDescriptorWeights(std::numeric_limits<float>::infinity()), false, "（顔の特徴量が数値になりません）",
               "the run failed: varden_face_recognition_resnet_model_v1.dat: the network's descriptor is not finite"},
        // Every face one descriptor: the grouping would make one person of a class.
        Damage{"network_descriptor_weights_zero", kFaceRecognitionFile, networkWithDescriptorWeights(0.0f), false,
               "（違う顔に同じ特徴量を返します）",
               "the run failed: varden_face_recognition_resnet_model_v1.dat: the network describes two chips with "
               "nothing in common alike (distance 0.000000)"},
        Damage{"predictor_truncated", kFivePointFile, truncated, false, "ファイルが壊れているか、読み込めません",
               "the load failed: shape predictor cannot be read"},
        Damage{"landmarker_task_damaged", plates::kFaceLandmarkerFile, [](const fs::path&) { return std::string("PK not a zip"); },
               true, "ファイルが壊れているか、読み込めません", "the load failed"},
        Damage{"plate_detector_damaged", plates::kPlateDetectorFile, [](const fs::path&) { return std::string("not a detector"); },
               true, "ファイルが壊れているか、読み込めません", "the load failed: detector file cannot be read"},
        // Its 4 GiB column buffer is counted when the file is read; the program, uncapped, took 8.5 GB.
        Damage{"pair_transpose_conv_kernel_64", kIdentityModelFile,
               [](const fs::path&) { return test::readFile(test::dataFile("ml/transpose-conv-kernel-64.tflite")); }, true,
               "モデルが大きすぎます", "working buffers of its operators (4294967296 bytes)"},
        // Refused by their trial in a child process.
        Damage{"pair_crashes_when_run", kIdentityModelFile, unchanged, false,
               "（試しに動かすと異常終了しました：SIGSEGV）", "killed by signal 11", true},
        Damage{"eye_crashes_when_run", plates::kEyeModelFile, unchanged, true,
               "（試しに動かすと異常終了しました：SIGSEGV）", "killed by signal 11", true},
        Damage{"landmarker_crashes_when_run", plates::kFaceLandmarkerFile, unchanged, true,
               "（試しに動かすと異常終了しました：SIGSEGV）", "killed by signal 11", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kadrello::batch
