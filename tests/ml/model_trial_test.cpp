// The trial of a studio's model file in a child process: what the child does (crash, overrun, load,
// run) becomes the verdict, the child's limits hold whatever it does, and the gate in front of the
// loaders refuses what the trial refuses.
#include "ml/model_trial.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>

#include <sys/wait.h>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/resource_folder.h"
#include "ml/checked_build.h"
#include "ml/model_trial_budget.h"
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
    EXPECT_EQ(result.verdict, Verdict::refused) << result.detail;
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

// A child the kernel kills with SIGKILL is judged by the CPU it took: one past its CPU limit (deaf to
// the SIGXCPU of the soft limit, so that the hard limit ends it) ran out of time; one killed early was
// the out-of-memory killer's.
TEST(ModelTrialTest, AChildKilledByTheKernelIsJudgedByItsCpuTime) {
    TempDir folder;
    struct Case {
        const char* what;
        std::string body;
        ml::ModelFault fault;
        std::string happened;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"past the hard CPU limit", "trap '' XCPU\nwhile :; do :; done", ml::ModelFault::timedOut,
         "試しに動かすと1.0秒以内に終わりませんでした", "CPU limit"},
        {"killed at once", "kill -KILL $$", ml::ModelFault::tooMuchMemory, "試しに動かすとメモリーが上限の1024 MBを超えました",
         "out-of-memory killer"},
    };
    for (const auto& c : cases) {
        const auto result =
            ml::runTrial(stubProgram(folder, c.body), "x", TrialRole::tflite, {std::uint64_t(1) << 30, 1, 30, 1});
        EXPECT_EQ(result.fault, c.fault) << c.what << ": " << result.detail;
        EXPECT_EQ(result.happened, c.happened) << c.what;
        EXPECT_NE(result.detail.find(c.detail), std::string::npos) << c.what << ": " << result.detail;
    }
}

// Each kind of fault the child's load reports reaches the refusal box in its own words.
TEST(ModelTrialTest, EachKindOfLoadFailureIsToldInItsOwnWords) {
    TempDir folder;
    using ml::ModelFault;
    const std::vector<std::tuple<std::string, ModelFault, std::string>> cases = {
        {"damaged", ModelFault::damaged, "ファイルが壊れているか、読み込めません"},
        {"too-large", ModelFault::tooLarge, "モデルが大きすぎます"},
        {"unsupported-operator", ModelFault::unsupportedOperator, "このプログラムでは組み立てられない演算が含まれています"},
        {"timed-out", ModelFault::timedOut, "試しに動かすと時間内に終わりませんでした"},
        {"too-much-memory", ModelFault::tooMuchMemory, "試しに動かすとメモリーが上限を超えました"},
        {"crashed", ModelFault::crashed, "試しに動かすと異常終了しました"},
    };
    for (const auto& [word, fault, reason] : cases) {
        const auto result = ml::runTrial(stubProgram(folder, "echo 'load-error " + word + " x.tflite: why'; exit 10"), "x",
                                         TrialRole::tflite, smallLimits());
        EXPECT_EQ(result.verdict, Verdict::loadFailed) << word;
        EXPECT_EQ(result.fault, fault) << word;
        EXPECT_EQ(result.happened, reason) << word;
        EXPECT_EQ(ml::faultWord(fault), word);
    }
}

TEST(ModelTrialTest, WhatTheChildReportsBecomesTheVerdict) {
    TempDir folder;
    using ml::ModelFault;
    struct Case {
        std::string body;
        Verdict verdict;
        ModelFault fault;
        std::string happened;  // Japanese, for the box
        std::string detail;    // English, for the log: a part of it
    };
    const std::vector<Case> cases = {
        {"kill -SEGV $$", Verdict::refused, ModelFault::crashed, "試しに動かすと異常終了しました：SIGSEGV", "signal 11"},
        {"kill -FPE $$", Verdict::refused, ModelFault::crashed, "試しに動かすと異常終了しました：SIGFPE", "signal 8"},
        {"kill -ABRT $$", Verdict::refused, ModelFault::crashed, "試しに動かすと異常終了しました：SIGABRT", "signal 6"},
        {"exit 3", Verdict::refused, ModelFault::crashed, "試しに動かすと異常終了しました：終了コード 3", "status 3"},
        {"echo 'run-error bad input'; exit 12", Verdict::refused, ModelFault::damaged, "試しに動かすと失敗しました",
         "the run failed: bad input"},
        {"exit 11", Verdict::refused, ModelFault::tooMuchMemory, "試しに動かすとメモリーが上限の1024 MBを超えました",
         "out of memory (limit 1024 MB)"},
        {"echo 'out-of-memory std::bad_alloc'; exit 11", Verdict::refused, ModelFault::tooMuchMemory,
         "試しに動かすとメモリーが上限の1024 MBを超えました", "out of memory: std::bad_alloc"},
        {"echo 'ok 2.5'", Verdict::refused, ModelFault::timedOut, "1回の推論に2.5秒かかります（上限2.0秒）", "2.5 s"},
        {"echo 'ok 0.5'", Verdict::accepted, ModelFault::crashed, "", ""},
        // A load that failed cleanly says its kind; a reply without one (an earlier trial program) is a
        // damaged file.
        {"echo 'load-error too-large x.tflite: the model is too large'; exit 10", Verdict::loadFailed,
         ModelFault::tooLarge, "モデルが大きすぎます", "the load failed: x.tflite: the model is too large"},
        {"echo 'load-error unsupported-operator x.tflite: TOPK_V2'; exit 10", Verdict::loadFailed,
         ModelFault::unsupportedOperator, "このプログラムでは組み立てられない演算が含まれています", "the load failed: x.tflite: TOPK_V2"},
        {"echo 'load-error not a model'; exit 10", Verdict::loadFailed, ModelFault::damaged,
         "ファイルが壊れているか、読み込めません", "the load failed: not a model"},
    };
    for (const auto& c : cases) {
        const auto result = ml::runTrial(stubProgram(folder, c.body), "x", TrialRole::tflite, smallLimits());
        EXPECT_EQ(result.verdict, c.verdict) << c.body;
        EXPECT_EQ(result.happened, c.happened) << c.body;
        EXPECT_NE(result.detail.find(c.detail), std::string::npos) << c.body << ": " << result.detail;
        if (c.verdict != Verdict::accepted) EXPECT_EQ(result.fault, c.fault) << c.body;
        // Only a child that ran within every limit lets the program use the file.
        EXPECT_EQ(ml::refusalOf(result).has_value(), c.verdict != Verdict::accepted) << c.body;
    }
    const auto slowDetection = ml::runTrial(stubProgram(folder, "echo 'ok 9'"), "x", TrialRole::detector, smallLimits());
    EXPECT_EQ(slowDetection.happened, "1回の検出に9.0秒かかります（上限2.0秒）");
}

// Where the address-space limit cannot serve (a checked build's child has none), the parent's watch of
// the resident memory is the only memory limit: a model whose run takes 256 MB, allowed 2 GiB of
// address space but 96 MB resident, is killed by the watch.
TEST(ModelTrialTest, TheResidentWatchKillsAChildAboveItsLimit) {
    ml::TrialLimits limits = smallLimits();
    limits.memoryBytes = std::uint64_t(2) << 30;
    limits.residentBytes = std::uint64_t(96) << 20;
    limits.cpuSeconds = limits.wallSeconds = limits.runSeconds = 30;
    const auto result = ml::runTrial(ml::trialProgram(), reluModel({1, 2048, 2048, 16}), TrialRole::tflite, limits);
    EXPECT_EQ(result.verdict, Verdict::refused) << result.detail;
    EXPECT_EQ(result.fault, ml::ModelFault::tooMuchMemory) << result.detail;
    EXPECT_EQ(result.happened, "試しに動かすとメモリーが上限の96 MBを超えました");
    EXPECT_NE(result.detail.find("resident memory"), std::string::npos) << result.detail;
}

// A load that runs out of memory under the child's limit takes too much memory, however the loader
// reports it: this file's 4 GiB column buffer fails inside OpenCV, whose error the .tflite loader
// turns into a message of its own. It must never pass as a merely damaged file (the program would
// then know nothing of the memory it asks for).
TEST(ModelTrialTest, ALoadThatRunsOutOfMemoryIsRefusedForItsMemory) {
    // A gigabyte holds everything but that buffer; a checked build's child, without an address-space
    // limit, gets it and is killed by the resident watch at the same limit.
    ml::TrialLimits limits = ml::programTrialLimits(TrialRole::tflite);
    limits.memoryBytes = std::uint64_t(1) << 30;
    const auto result = ml::runTrial(ml::trialProgram(), readAll(dataFile("ml/transpose-conv-kernel-64.tflite")),
                                     TrialRole::tflite, limits, "20231018_108.tflite");
    ASSERT_TRUE(ml::refusalOf(result)) << "accepted";
    // The read-time checks may come to refuse it for its size first.
    EXPECT_TRUE(result.fault == ml::ModelFault::tooMuchMemory || result.fault == ml::ModelFault::tooLarge)
        << ml::faultWord(result.fault) << ": " << result.detail;
    // The resident watch looks every 10 ms: a child writing its buffer may pass the limit meanwhile.
    EXPECT_LT(result.peakBytes, limits.memoryBytes + (std::uint64_t(512) << 20));
}

// The limits of the program's own trials, per role: chosen from what the shipped and studio-sized
// models take (see kRoleLimits), and slower by 4 in a checked build.
TEST(ModelTrialTest, TheProgramsLimitsAreThoseChosenPerRole) {
    const double slower = kCheckedBuild ? 4 : 1;
    struct Case {
        TrialRole role;
        double cpu, wall, run;
    };
    const std::vector<Case> cases = {
        {TrialRole::tflite, 10, 15, 5},         {TrialRole::landmarkerBundle, 10, 15, 5},
        {TrialRole::shapePredictor, 10, 15, 2}, {TrialRole::detector, 45, 60, 20},
        {TrialRole::faceNetwork, 10, 15, 5},
    };
    for (const auto& c : cases) {
        const ml::TrialLimits limits = ml::programTrialLimits(c.role);
        EXPECT_EQ(limits.memoryBytes, std::uint64_t(3) << 30) << ml::roleName(c.role);
        EXPECT_EQ(limits.residentBytes, 0u) << ml::roleName(c.role);
        EXPECT_EQ(limits.cpuSeconds, c.cpu * slower) << ml::roleName(c.role);
        EXPECT_EQ(limits.wallSeconds, c.wall * slower) << ml::roleName(c.role);
        EXPECT_EQ(limits.runSeconds, c.run * slower) << ml::roleName(c.role);
    }
}

// The limits reach the child as hard limits it cannot raise: the child reports its own.
TEST(ModelTrialTest, TheChildRunsUnderItsLimitsAsHardLimits) {
    TempDir folder;
    const auto result = ml::runTrial(
        stubProgram(folder, "echo \"run-error $(/bin/grep -E '^Max (cpu time|file size|core file size"
#if !defined(KADRELLO_ADDRESS_SANITIZER) && !defined(KADRELLO_THREAD_SANITIZER)
                            "|address space|data size"
#endif
                            ")' /proc/self/limits | /usr/bin/tr -s ' \\n' ' ')\"; exit 12"),
        "x", TrialRole::tflite, {std::uint64_t(1) << 30, 7, 20, 2});
    const std::vector<std::string> expected = {
        "Max cpu time 7 8 seconds", "Max file size 0 0 bytes", "Max core file size 0 0 bytes",
#if !defined(KADRELLO_ADDRESS_SANITIZER) && !defined(KADRELLO_THREAD_SANITIZER)
        "Max data size 1073741824 1073741824 bytes", "Max address space 1073741824 1073741824 bytes",
#endif
    };
    for (const auto& limit : expected) EXPECT_NE(result.detail.find(limit), std::string::npos) << limit << " in " << result.detail;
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
    EXPECT_EQ(result.happened, "試しに動かせませんでした");
    EXPECT_NE(result.detail.find("no trial program at " + (folder.path() / "none").string()), std::string::npos)
        << result.detail;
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
        EXPECT_EQ(e.fault(), ml::ModelFault::crashed);
        // Callers that know only the loader's own error type see a model error of the same kind.
        const auto* model = dynamic_cast<const ml::ModelError*>(&e);
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(model->fault(), ml::ModelFault::crashed);
    }
}

// A child whose load failed cleanly refuses the file as well: the program never builds it itself,
// where no limit holds it, and the refusal carries the child's reason and its kind.
TEST(ModelTrialGateTest, ALoadThatFailedInTheChildRefusesTheFileWithTheChildsReason) {
    TempDir folder;
    struct Case {
        std::string reply;
        ml::ModelFault fault;
        std::string happened;
    };
    const std::vector<Case> cases = {
        {"load-error too-large pair.tflite: the model is too large", ml::ModelFault::tooLarge, "モデルが大きすぎます"},
        {"load-error pair.tflite: not a readable model", ml::ModelFault::damaged, "ファイルが壊れているか、読み込めません"},
    };
    for (const auto& c : cases) {
        const ml::TrialProgramStandIn standIn(
            stubProgram(folder, "echo '" + c.reply + "'; exit " + std::to_string(ml::trial_exit::loadFailed)));
        try {
            ml::passTrial("bytes of " + c.reply, TrialRole::tflite, "20231018_108.tflite");
            FAIL() << "passed: " << c.reply;
        } catch (const ml::RefusedInTrial<ml::ModelError>& e) {
            EXPECT_EQ(e.refusedFile(), "20231018_108.tflite");
            EXPECT_EQ(e.fault(), c.fault) << c.reply;
            EXPECT_EQ(e.happened(), c.happened) << c.reply;
            const std::string childsReason = c.reply.substr(c.reply.find("pair.tflite"));
            EXPECT_NE(e.detail().find(childsReason), std::string::npos) << e.detail();
            EXPECT_NE(std::string(e.what()).find(childsReason), std::string::npos) << e.what();
        }
    }
}

// A trial given up (the window closing) leaves nothing behind: the next load of those bytes meets a
// trial of its own, which here refuses them.
TEST(ModelTrialGateTest, AnAbandonedTrialLeavesNoVerdict) {
    TempDir folder;
    const std::string bytes = "tried, given up, tried again";
    {
        const ml::TrialProgramStandIn waits(stubProgram(folder, "exec /bin/sleep 60"));
        const std::atomic<bool> abandon{true};
        EXPECT_NO_THROW(ml::passTrial(bytes, TrialRole::tflite, "modnet.tflite", &abandon));
    }
    const ml::TrialProgramStandIn crashes(stubProgram(folder, "kill -SEGV $$"));
    const std::size_t before = ml::trialsRun();
    EXPECT_THROW(ml::passTrial(bytes, TrialRole::tflite, "modnet.tflite"), ml::TrialRefusal);
    EXPECT_EQ(ml::trialsRun(), before + 1);
}

// Given up while it waits for the budget or while its child runs, a trial leaves no verdict either: the
// next load tries the bytes again.
TEST(ModelTrialGateTest, ATrialGivenUpWhileItWaitsOrRunsLeavesNoVerdict) {
    TempDir folder;
    const std::uint64_t budgetBytes = std::uint64_t(1) << 30;
    for (const bool childRuns : {false, true}) {
        const std::string what = childRuns ? "while its child runs" : "while it waits for the budget";
        const std::string bytes = "given up " + what;
        const ml::ProgramTrialBudgetForTests budget(budgetBytes);
        {
            // Another trial holds the whole budget, or none does.
            const auto held = childRuns ? ml::TrialMemoryBudget::Share() : ml::programTrialBudget().take(budgetBytes);
            const ml::TrialProgramStandIn waits(stubProgram(folder, "exec /bin/sleep 60"));
            std::atomic<bool> abandon{false};
            std::thread giveUp([&abandon] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                abandon = true;
            });
            EXPECT_NO_THROW(ml::passTrial(bytes, TrialRole::tflite, "modnet.tflite", &abandon)) << what;
            giveUp.join();
        }
        const ml::TrialProgramStandIn crashes(stubProgram(folder, "kill -SEGV $$"));
        const std::size_t before = ml::trialsRun();
        EXPECT_THROW(ml::passTrial(bytes, TrialRole::tflite, "modnet.tflite"), ml::TrialRefusal) << what;
        EXPECT_EQ(ml::trialsRun(), before + 1) << what;
    }
}

// On a machine with less to spare than the program's limit of one trial, the child runs under the
// budget's share: its refusal for memory names that limit.
TEST(ModelTrialGateTest, TheChildRunsUnderTheShareTheBudgetGaveIt) {
    TempDir folder;
    const ml::ProgramTrialBudgetForTests budget(std::uint64_t(1) << 30);
    const ml::TrialProgramStandIn outOfMemory(stubProgram(folder, "exit 11"));
    const auto result = ml::tryAsTheProgramDoes("a model on a small machine", TrialRole::tflite, "modnet.tflite");
    EXPECT_EQ(result.fault, ml::ModelFault::tooMuchMemory) << result.detail;
    EXPECT_EQ(result.happened, "試しに動かすとメモリーが上限の1024 MBを超えました");
}

TEST(ModelTrialGateTest, AFileIsTriedOncePerContentAndRole) {
    TempDir folder;
    const fs::path file = folder.path() / "v2_22.tflite";
    writeFile(file, reluModel({1, 8, 8, 2}));
    const std::size_t before = ml::trialsRun();
    ml::TfliteModel::fromFile(file);
    ml::TfliteModel::fromFile(file);
    EXPECT_EQ(ml::trialsRun(), before + 1);
    // The same content in another role is tried in that role (where it is no detector at all).
    EXPECT_THROW(ml::passTrial(readAll(file), TrialRole::detector, "v2_22.tflite"), ml::TrialRefusal);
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

// The program's trials side by side keep within the process's budget: each stand-in child notes itself
// in a folder while it lives and reports how many it found there. Two more trials than the budget holds
// at the program's limit are started at once.
TEST(ModelTrialGateTest, SideBySideTrialsKeepWithinTheMemoryBudget) {
    TempDir folder;
    const fs::path present = folder.path() / "present";
    fs::create_directories(present);
    const ml::TrialProgramStandIn standIn(stubProgram(
        folder, "d='" + present.string() + "'\n/usr/bin/touch \"$d/$$\"\n/bin/sleep 0.3\n"
                "n=$(/bin/ls \"$d\" | /usr/bin/wc -l)\n/bin/sleep 0.3\n/bin/rm \"$d/$$\"\necho \"run-error $n\"; exit 12"));
    const std::uint64_t limit = ml::programTrialLimits(TrialRole::tflite).memoryBytes;
    const std::uint64_t fit = std::max<std::uint64_t>(1, ml::programTrialBudget().totalBytes() / limit);
    const std::size_t trials = std::min<std::size_t>(fit + 2, 40);
    std::vector<int> seen(trials, -1);
    std::vector<std::string> said(trials);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < trials; ++i)
        threads.emplace_back([&, i] {
            try {
                ml::passTrial("side by side " + std::to_string(i), TrialRole::tflite, "modnet.tflite");
            } catch (const ml::TrialRefusal& e) {
                said[i] = e.detail();
                seen[i] = std::atoi(e.detail().substr(e.detail().rfind(' ') + 1).c_str());
            }
        });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < trials; ++i) {
        EXPECT_GE(seen[i], 1) << i << ": " << said[i];
        EXPECT_LE(std::uint64_t(seen[i]), fit) << i << ": more children at once than " << fit << " of "
                                               << (limit >> 20) << " MB in the budget";
    }
}

// The command-line check: its verdict line and its exit status.
TEST(ModelCheckProgramTest, PrintsTheVerdictAndExitsWithIt) {
    TempDir folder;
    fs::copy_file(dataFile("ml/avgpool-kernel-65536.tflite"), folder.path() / "pair.tflite");
    writeFile(folder.path() / "model.bin", reluModel({1, 4, 4, 1}));
    fs::copy_file(dataFile("ml/transpose-conv-kernel-64.tflite"), folder.path() / "kernel64.tflite");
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
        {f + "pair.tflite", 2, " kind=too-large reason=モデルが大きすぎます detail=the load failed: pair.tflite: operator AVERAGE_POOL_2D #0: the window spans 65536 pixels"},
        {"--role detector " + f + "model.bin", 2, "kind=damaged reason=ファイルが壊れているか、読み込めません detail=the load failed: "},
        // The file the program, uncapped, built in 8.5 GB.
        {"--role tflite " + f + "kernel64.tflite", 2, "verdict=refused file=kernel64.tflite role=tflite"},
        {f + "missing.tflite", 2, "verdict=refused file=missing.tflite role=tflite kind=damaged reason=ファイルが壊れているか、読み込めません detail=the file cannot be read: "},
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
