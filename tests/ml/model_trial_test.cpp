// The trial of a studio's model file in a child process: what the child does (crash, overrun, load,
// run) becomes the verdict, the child's limits hold whatever it does, and the gate in front of the
// loaders refuses what the trial refuses.
#include "ml/model_trial.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <sys/wait.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/resource_folder.h"
#include "ml/support/crashing_trial.h"
#include "ml/support/tiny_tflite.h"
#include "ml/tflite_model.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

namespace fs = std::filesystem;
using ml::TrialResult;
using ml::TrialRole;
using Verdict = TrialResult::Verdict;

std::string asText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// in (shape) → RELU → out.
std::string reluModel(const std::vector<int>& shape) {
    TinyTflite m;
    const int in = m.tensor("in", shape), out = m.tensor("out", shape);
    m.addOperator(op::Relu, {in}, {out});
    m.setInputs({in});
    m.setOutputs({out});
    return asText(m.bytes());
}

// Small limits, so that an overrun shows within a second or two.
ml::TrialLimits smallLimits() { return {std::uint64_t(1) << 30, 2, 3, 2}; }

// A stand-in for the trial program, written as a shell script (the trial runs with no PATH).
fs::path stubProgram(const TempDir& folder, const std::string& body) {
    const fs::path file = folder.path() / "stub-trial";
    writeFile(file, "#!/bin/sh\n" + body + "\n");
    chmod(file.c_str(), 0755);
    return file;
}

TEST(ModelTrialTest, AModelThatRunsWithinItsLimitsIsAccepted) {
    const auto result =
        ml::runTrial(ml::trialProgram(), reluModel({1, 16, 16, 3}), TrialRole::tflite, ml::programTrialLimits(TrialRole::tflite));
    EXPECT_EQ(result.verdict, Verdict::accepted) << result.happened;
    EXPECT_GT(result.peakBytes, 0u);
    EXPECT_GE(result.runSeconds, 0.0);
}

TEST(ModelTrialTest, AModelBeyondTheMemoryLimitIsRefused) {
    // 1×2048×2048×16 floats: 256 MB for the input alone, more with the output and the net's own copies.
    ml::TrialLimits limits = smallLimits();
    limits.memoryBytes = std::uint64_t(384) << 20;
    const auto result = ml::runTrial(ml::trialProgram(), reluModel({1, 2048, 2048, 16}), TrialRole::tflite, limits);
    EXPECT_EQ(result.verdict, Verdict::refused) << result.loadError;
    EXPECT_EQ(result.happened, "試しに動かすとメモリーが上限の384 MBを超えました");
    EXPECT_LT(result.peakBytes, limits.memoryBytes + (std::uint64_t(64) << 20));
}

TEST(ModelTrialTest, AChildPastItsTimeIsKilled) {
    // One child that waits without computing (only the parent's clock ends it), one that computes
    // without end (the CPU limit ends it even before the clock).
    TempDir folder;
    struct Case {
        const char* what;
        std::string body;
        ml::TrialLimits limits;
    };
    const std::vector<Case> cases = {
        {"waits", "exec /bin/sleep 60", {std::uint64_t(1) << 30, 30, 1, 1}},
        {"computes", "while :; do :; done", {std::uint64_t(1) << 30, 1, 30, 1}},
    };
    for (const auto& c : cases) {
        const auto result = ml::runTrial(stubProgram(folder, c.body), "x", TrialRole::tflite, c.limits);
        EXPECT_EQ(result.verdict, Verdict::refused) << c.what;
        EXPECT_EQ(result.happened, "試しに動かすと1.0秒以内に終わりませんでした") << c.what;
        EXPECT_LT(result.seconds, 5.0) << c.what;
    }
}

TEST(ModelTrialTest, WhatTheChildReportsBecomesTheVerdict) {
    TempDir folder;
    struct Case {
        std::string body;
        Verdict verdict;
        std::string happened;
    };
    const std::vector<Case> cases = {
        {"kill -SEGV $$", Verdict::refused, "試しに動かすと異常終了しました：SIGSEGV"},
        {"kill -FPE $$", Verdict::refused, "試しに動かすと異常終了しました：SIGFPE"},
        {"kill -ABRT $$", Verdict::refused, "試しに動かすと異常終了しました：SIGABRT"},
        {"exit 3", Verdict::refused, "試しに動かすと異常終了しました：終了コード 3"},
        {"echo 'run-error bad input'; exit 12", Verdict::refused, "試しに動かすと失敗しました：bad input"},
        {"exit 11", Verdict::refused, "試しに動かすとメモリーが上限の1024 MBを超えました"},
        {"echo 'ok 2.5'", Verdict::refused, "1回の推論に2.5秒かかります（上限2.0秒）"},
        {"echo 'ok 0.5'", Verdict::accepted, ""},
        {"echo 'load-error not a model'; exit 10", Verdict::loadFailed, ""},
    };
    for (const auto& c : cases) {
        const auto result = ml::runTrial(stubProgram(folder, c.body), "x", TrialRole::tflite, smallLimits());
        EXPECT_EQ(result.verdict, c.verdict) << c.body;
        EXPECT_EQ(result.happened, c.happened) << c.body;
    }
    const auto slowDetection = ml::runTrial(stubProgram(folder, "echo 'ok 9'"), "x", TrialRole::detector, smallLimits());
    EXPECT_EQ(slowDetection.happened, "1回の検出に9.0秒かかります（上限2.0秒）");
}

TEST(ModelTrialTest, TheChildReadsExactlyTheBytesFromItsDescriptor) {
    TempDir folder;
    const auto result = ml::runTrial(stubProgram(folder, "test \"$(/usr/bin/wc -c <&3)\" -eq 5 && echo 'ok 0'"), "bytes",
                                     TrialRole::tflite, smallLimits());
    EXPECT_EQ(result.verdict, Verdict::accepted) << result.happened;
}

TEST(ModelTrialTest, AMissingTrialProgramRefusesTheFile) {
    TempDir folder;
    const auto result = ml::runTrial(folder.path() / "none", "x", TrialRole::tflite, smallLimits());
    EXPECT_EQ(result.verdict, Verdict::refused);
    EXPECT_EQ(result.happened.rfind("試しに動かせませんでした：", 0), 0u) << result.happened;
}

TEST(ModelTrialTest, TheRoleComesFromTheFileNameAsTheProgramUsesIt) {
    const std::vector<std::pair<std::string, std::optional<TrialRole>>> cases = {
        {"20231018_108.tflite", TrialRole::tflite},
        {"modnet.tflite", TrialRole::tflite},
        {"face_landmarker.task", TrialRole::landmarkerBundle},
        {"my_predictor_waku.dat", TrialRole::shapePredictor},
        {"shape_predictor_5_face_landmarks.dat", TrialRole::shapePredictor},
        {"eye_obj.dat", TrialRole::detector},
        {"paper_a5.dat", TrialRole::detector},
        {"varden_face_recognition_resnet_model_v1.dat", TrialRole::faceNetwork},
        {"other.dat", std::nullopt},
    };
    for (const auto& [name, role] : cases) EXPECT_EQ(ml::roleForFileName(name), role) << name;
    for (const auto role : {TrialRole::tflite, TrialRole::landmarkerBundle, TrialRole::shapePredictor,
                            TrialRole::detector, TrialRole::faceNetwork})
        EXPECT_EQ(ml::roleNamed(ml::roleName(role)), role);
}

TEST(ModelTrialGateTest, TheLoaderRefusesWhatTheTrialRefusesAndNamesTheFile) {
    TempDir folder;
    const fs::path file = folder.path() / "20231018_108.tflite";
    writeFile(file, reluModel({1, 8, 8, 5}));
    const CrashingTrial crash(folder, "20231018_108.tflite");
    try {
        ml::TfliteModel::fromFile(file);
        FAIL() << "loaded";
    } catch (const ml::TrialRefusal& e) {
        EXPECT_EQ(e.refusedFile(), "20231018_108.tflite");
        EXPECT_EQ(e.happened(), "試しに動かすと異常終了しました：SIGSEGV");
        // Callers that know only the loader's own error type see a damaged file.
        EXPECT_NE(dynamic_cast<const ml::ModelError*>(&e), nullptr);
    }
}

TEST(ModelTrialGateTest, AFileIsTriedOncePerContentAndRole) {
    TempDir folder;
    const fs::path file = folder.path() / "v2_22.tflite";
    writeFile(file, reluModel({1, 8, 8, 2}));
    const std::size_t before = ml::trialsRun();
    ml::TfliteModel::fromFile(file);
    ml::TfliteModel::fromFile(file);
    EXPECT_EQ(ml::trialsRun(), before + 1);
    // The same content in another role is tried in that role.
    EXPECT_NO_THROW(ml::passTrial(readAll(file), TrialRole::detector, "v2_22.tflite"));
    EXPECT_EQ(ml::trialsRun(), before + 2);
    // New content under the same name is tried anew; content that fails says so, whatever passed before.
    writeFile(file, reluModel({1, 8, 8, 3}));
    ml::TfliteModel::fromFile(file);
    EXPECT_EQ(ml::trialsRun(), before + 3);
    {
        const CrashingTrial crash(folder, "v2_22.tflite");
        EXPECT_THROW(ml::TfliteModel::fromFile(file), ml::TrialRefusal);
    }
    const std::size_t afterCrash = ml::trialsRun();
    // A shipped model is never tried.
    ml::TfliteModel::fromFile(resourceFile("models/face_landmark.tflite"));
    EXPECT_EQ(ml::trialsRun(), afterCrash);
}

// The command-line check: its verdict line and its exit status.
TEST(ModelCheckProgramTest, PrintsTheVerdictAndExitsWithIt) {
    TempDir folder;
    fs::copy_file(dataFile("ml/avgpool-kernel-65536.tflite"), folder.path() / "pair.tflite");
    writeFile(folder.path() / "model.bin", reluModel({1, 4, 4, 1}));
    struct Case {
        std::string arguments;
        int exitCode;
        std::string said;  // in the first line of standard output, or of standard error for usage errors
    };
    const std::string f = folder.path().string() + "/";
    const std::vector<Case> cases = {
        {resourceFile("models/selfie_segmenter.tflite").string(), 0, "verdict=accepted file=selfie_segmenter.tflite role=tflite shipped=yes"},
        {"--role tflite " + f + "model.bin", 0, "verdict=accepted file=model.bin role=tflite seconds="},
        // The read-time checks come first: the child refuses this crasher before the engine meets it.
        {f + "pair.tflite", 2, "reason=読み込めません: pair.tflite: the model is too large"},
        {"--role detector " + f + "model.bin", 2, "reason=読み込めません: "},
        {f + "missing.tflite", 2, "verdict=refused file=missing.tflite role=tflite reason=読み込めません: "},
        {f + "model.bin", 1, "no role known for the file name model.bin"},
        {"--role nothing " + f + "model.bin", 1, "unknown role: nothing"},
        {"", 1, "no file given"},
    };
    for (const auto& c : cases) {
        const std::string output = folder.path().string() + "/output";
        const int status = std::system((std::string(KADRELLO_MODEL_CHECK_EXE) + " " + c.arguments + " > " + output + " 2>&1").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.arguments;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.arguments;
        const std::string said = readAll(output);
        EXPECT_NE(said.find(c.said), std::string::npos) << c.arguments << ": " << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.exitCode == 1 ? 2 : 1) << said;
    }
}

TEST(ModelTrialGateTest, ShippedModelsAreKnownByTheirContent) {
    EXPECT_TRUE(ml::isShippedModel(readAll(resourceFile("models/selfie_segmenter.tflite"))));
    EXPECT_TRUE(ml::isShippedModel(readAll(resourceFile("models/face_landmark.tflite"))));
    std::string changed = readAll(resourceFile("models/face_landmark.tflite"));
    changed[1000] ^= 1;
    EXPECT_FALSE(ml::isShippedModel(changed));
}

}  // namespace
}  // namespace kadrello::test
