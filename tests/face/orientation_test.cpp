// The rules of the orientation search, followed with a scripted face detector that reads which quarter
// turn it is shown from a marked picture.
#include "face/orientation.h"
#include "face/standins.h"
#include "core/stop_check.h"
#include "face/support/fakes.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace kadrello::face {
namespace {

// Per quarter turn, what each trial finds: 'H' a face of the turn's confidence, anything else a miss.
struct TurnScript {
    std::string trials;
    double confidence = 0.0;
};

class ScriptedSearch {
public:
    explicit ScriptedSearch(std::map<int, TurnScript> script)
        : script_(std::move(script)),
          detectors_([this](const cv::Mat& rgb) { return answer(rgb); }) {}

    int run(const TrialBudget& budget, int start = 0) {
        OrientationTools tools{&detectors_, eye, kuchi, hana, &keep_, test::scriptedUniform({}, 0.5)};
        return searchOrientation(test::markedPicture(120, 90), budget, start, tools);
    }

    std::string turnsSeen;  // one digit per trial
    const FeatureDetector* eye = nullptr;
    const FeatureDetector* kuchi = nullptr;
    const FeatureDetector* hana = nullptr;

private:
    std::vector<Detection> answer(const cv::Mat& rgb) {
        const int turn = test::quadrantTurn(rgb, true);
        turnsSeen += std::to_string(turn);
        TurnScript& s = script_[turn];
        const std::size_t i = used_[turn]++;
        if (i >= s.trials.size() || s.trials[i] != 'H') return {};
        const long cx = rgb.cols / 2, cy = rgb.rows / 2;
        return {{{cx - 10, cy - 10, cx + 10, cy + 10}, s.confidence}};
    }

    std::map<int, TurnScript> script_;
    std::map<int, std::size_t> used_;
    test::FunctionDetectors detectors_;
    KeepBackground keep_;
};

const TrialBudget kNormal{10, 4};
const TrialBudget kCareful{30, 6};
// No run of misses ends a turn early, so a turn can end with a single hit among its 30 trials.
const TrialBudget kThirtyWithoutMissLimit{30, 30};

TEST(OrientationSearch, BudgetFollowsTheControlText) {
    EXPECT_FALSE(trialBudgetFor(std::nullopt));
    EXPECT_FALSE(trialBudgetFor(std::string(kOrientationOff)));
    EXPECT_EQ(trialBudgetFor(std::string(kOrientationNormal))->challengeNum, 10);
    EXPECT_EQ(trialBudgetFor(std::string(kOrientationNormal))->renzokuNofaceLimit, 4);
    EXPECT_EQ(trialBudgetFor(std::string(kOrientationCareful))->challengeNum, 30);
    EXPECT_EQ(trialBudgetFor(std::string(kOrientationCareful))->renzokuNofaceLimit, 6);
}

TEST(OrientationSearch, TurnsStartAtTheLastTurnAndNoFaceAnywhereEndsWithNoFace) {
    ScriptedSearch search({});
    EXPECT_EQ(search.run(kNormal, 2), kNoFace);
    EXPECT_EQ(search.turnsSeen, "2222333300001111");  // four misses in a row end each turn
}

// A cancelled batch load ends between two trials: each trial runs the detectors over the whole working
// image, and a faceless photograph would otherwise go through every trial of every turn.
TEST(OrientationSearch, AStopCheckOnTheThreadEndsTheSearchBetweenTrials) {
    struct Stopped {};
    ScriptedSearch search({});
    int checks = 0;
    const StopCheckScope stop([&] {
        if (++checks > 5) throw Stopped{};  // the cancel comes while the third trial is segmented
    });
    EXPECT_THROW(search.run(kNormal), Stopped);
    EXPECT_EQ(search.turnsSeen, "00");  // two checks per trial: no detection started after the cancel
}

TEST(OrientationSearch, WithoutAStopCheckTheSearchRunsWhole) {
    ScriptedSearch search({});
    {
        const StopCheckScope stop([] { throw 1; });
    }  // the scope is gone: the thread has no check any more
    EXPECT_EQ(search.run(kNormal), kNoFace);
    EXPECT_EQ(search.turnsSeen.size(), 16u);
}

struct ScoringCase {
    const char* name;
    TrialBudget budget;
    std::map<int, TurnScript> script;
    int want;
    std::string wantSeen;
};

TEST(OrientationSearch, ScoringRules) {
    const std::string ten(10, 'H'), thirty(30, 'H');
    const ScoringCase cases[] = {
        {"all hits above 0.8: rule 1", kNormal, {{0, {ten, 0.85}}}, 0, "0000000000"},
        {"9 of 10 above 0.8: rule 3", kNormal, {{0, {"HHHHMHHHHH", 0.85}}}, 0, "0000000000"},
        {"provisional 0.7 replaced by 0.75", kNormal, {{0, {ten, 0.7}}, {1, {ten, 0.75}}}, 1,
         "0000000000" "1111111111" "2222" "3333"},
        {"provisional 0.7 kept against an equal 0.7", kNormal, {{0, {ten, 0.7}}, {1, {ten, 0.7}}}, 0,
         "0000000000" "1111111111" "2222" "3333"},
        {"three hits then four misses: reset and passed over", kNormal, {{0, {"HHHMMMM", 0.9}}}, kNoFace,
         "0000000" "1111" "2222" "3333"},
        {"careful: a hit then six misses is reset", kCareful, {{3, {"H", 0.5}}}, kNoFace,
         "000000" "111111" "222222" "3333333"},
        {"careful: five hits among 30 trials are scored", kCareful,
         {{3, {"HMMMMMHMMMMMHMMMMMHMMMMMHMMMMM", 0.5}}}, 3, "000000" "111111" "222222" + std::string(30, '3')},
        {"a turn without a face is passed over for a later chosen one", kNormal, {{2, {ten, 0.9}}}, 2,
         "0000" "1111" "2222222222"},
        {"1 hit of 30 is below one twentieth: passed over", kThirtyWithoutMissLimit, {{1, {"H", 0.5}}}, kNoFace,
         std::string(30, '0') + std::string(30, '1') + std::string(30, '2') + std::string(30, '3')},
        {"2 hits of 30 are scored", kThirtyWithoutMissLimit, {{1, {"HH", 0.5}}}, 1,
         std::string(30, '0') + std::string(30, '1') + std::string(30, '2') + std::string(30, '3')},
    };
    for (const auto& c : cases) {
        ScriptedSearch search(c.script);
        EXPECT_EQ(search.run(c.budget), c.want) << c.name;
        EXPECT_EQ(search.turnsSeen, c.wantSeen) << c.name;
    }
}

// Counts the background replacements, which every trial must go through.
class CountingBackground final : public BackgroundReplacer {
public:
    cv::Mat greenBackground(const cv::Mat& bgr) const override {
        ++calls;
        return bgr.clone();
    }
    mutable int calls = 0;
};

// Rows of white fill at the top of an image's last column.
int whiteRowsAtTopRight(const cv::Mat& rgb) {
    int rows = 0;
    while (rows < rgb.rows && rgb.at<cv::Vec3b>(rows, rgb.cols - 1)[1] > 128) ++rows;
    return rows;
}

TEST(OrientationSearch, EveryTrialIsSegmentedAndLaterTrialsAreStretchedThenTilted) {
    std::vector<cv::Mat> trials;
    test::FunctionDetectors detectors([&](const cv::Mat& rgb) {
        trials.push_back(rgb.clone());
        return std::vector<Detection>{};
    });
    CountingBackground background;
    // Second trial: height × (0.95 + 0.1 × 1.0), then a tilt of 15 × 0.9 − 7.5 = 6 degrees.
    OrientationTools tools{&detectors, nullptr, nullptr, nullptr, &background, test::scriptedUniform({1.0, 0.9})};
    const cv::Mat black(200, 2000, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(searchOrientation(black, TrialBudget{2, 4}, 0, tools), kNoFace);
    ASSERT_EQ(trials.size(), 8u);
    EXPECT_EQ(background.calls, 8);
    EXPECT_EQ(trials[0].size(), cv::Size(2000, 200));
    EXPECT_EQ(whiteRowsAtTopRight(trials[0]), 0);
    EXPECT_EQ(trials[1].size(), cv::Size(2000, 210));
    // A clockwise turn of 6 degrees about the middle of the 2000 × 210 trial brings the top edge down by
    // 104.4 rows at the last column (110 when tilted before the stretch, 210 at twice the tilt).
    EXPECT_NEAR(whiteRowsAtTopRight(trials[1]), 104.4, 1.5);
}

// A feature detector that finds its feature at a fixed row of the head image, or nothing.
test::FunctionFeature featureAt(std::optional<long> row) {
    return test::FunctionFeature([row](const cv::Mat&) -> std::vector<dlib::rectangle> {
        if (!row) return {};
        return {{10, *row - 2, 20, *row + 2}};
    });
}

TEST(OrientationSearch, FeatureOrderRunsOnTheFirstHalfOfTheHitsOnly) {
    for (const auto& [budget, want] : {std::pair{kNormal, 5}, std::pair{kCareful, 15}}) {
        auto eye = featureAt(10);  // one kind alone never confirms
        ScriptedSearch search({{0, {std::string(budget.challengeNum, 'H'), 0.9}}});
        search.eye = &eye;
        EXPECT_EQ(search.run(budget), 0);
        EXPECT_EQ(eye.calls, want);
    }
}

TEST(OrientationSearch, ConfirmedFeatureOrderEndsTheSearchAtOnce) {
    auto eye = featureAt(10);
    auto mouth = featureAt(40);
    ScriptedSearch search({{1, {"MH", 0.1}}, {0, {"", 0}}});
    search.eye = &eye;
    search.kuchi = &mouth;
    EXPECT_EQ(search.run(kNormal, 1), 1);
    EXPECT_EQ(search.turnsSeen, "11");
}

struct FeatureCase {
    std::optional<long> eye, nose, mouth;
    bool confirms;
};

TEST(FeatureOrder, FirstCompleteCaseDecides) {
    const FeatureCase cases[] = {
        {10, 20, 30, true},
        {20, 10, 30, false},  // nose above the eyes: case 1 decides and fails, case 2 is not tried
        {10, std::nullopt, 30, true},
        {30, std::nullopt, 10, false},
        {std::nullopt, 20, 30, true},
        {std::nullopt, 30, 20, false},
        {10, 20, std::nullopt, true},
        {std::nullopt, std::nullopt, 30, false},  // only a mouth
        {std::nullopt, std::nullopt, std::nullopt, false},
    };
    const cv::Mat trial(200, 200, CV_8UC3, cv::Scalar::all(0));
    for (const auto& c : cases) {
        auto eye = featureAt(c.eye), nose = featureAt(c.nose), mouth = featureAt(c.mouth);
        OrientationTools tools{nullptr, &eye, &mouth, &nose, nullptr, {}};
        EXPECT_EQ(featureOrderConfirms(trial, {80, 80, 120, 120}, tools), c.confirms)
            << c.eye.value_or(-1) << " " << c.nose.value_or(-1) << " " << c.mouth.value_or(-1);
    }
}

TEST(FeatureOrder, HeadRegionIsClampedToTheImage) {
    cv::Size seen;
    test::FunctionFeature eye([&](const cv::Mat& head) {
        seen = head.size();
        return std::vector<dlib::rectangle>{};
    });
    OrientationTools tools{nullptr, &eye, nullptr, nullptr, nullptr, {}};
    const cv::Mat trial(300, 400, CV_8UC3, cv::Scalar::all(0));
    featureOrderConfirms(trial, {180, 10, 220, 50}, tools);  // cy 30, half-height 20: top would be -38
    EXPECT_EQ(seen, cv::Size(100, 82));                       // columns 150..250, rows 0..82
    seen = {};
    featureOrderConfirms(trial, {500, 500, 540, 540}, tools);  // wholly outside: no features, no failure
    EXPECT_EQ(seen, cv::Size());
}

// Landmarks that count their runs, remember the face box they were given, and place eyes, nose and
// mouth at fixed rows of it.
class CountingLandmarker final : public FaceLandmarker {
public:
    std::optional<FacePoints> find(const cv::Mat&, const dlib::rectangle& box) const override {
        ++runs;
        lastBox = box;
        FacePoints p{};
        const double x = box.left(), y = box.top();
        p.eyeBox = dlib::drectangle(x, y + 10, x + 40, y + 14);
        p.noseBox = dlib::drectangle(x + 15, y + 20, x + 25, y + 26);
        p.mouthBox = dlib::drectangle(x + 10, y + 30, x + 30, y + 34);
        return p;
    }
    mutable int runs = 0;
    mutable dlib::rectangle lastBox;
};

struct StandInTrio {
    std::shared_ptr<test::FunctionDetectors> detectors = std::make_shared<test::FunctionDetectors>(
        [](const cv::Mat&) { return std::vector<Detection>{{{60, 60, 100, 100}, 1.0}}; });
    std::shared_ptr<CountingLandmarker> landmarks = std::make_shared<CountingLandmarker>();
    LandmarkFeatureDetector eye{LandmarkFeatureDetector::Feature::Eyes, detectors, landmarks};
    LandmarkFeatureDetector mouth{LandmarkFeatureDetector::Feature::Mouth, detectors, landmarks};
    LandmarkFeatureDetector nose{LandmarkFeatureDetector::Feature::Nose, detectors, landmarks};
};

TEST(FeatureOrder, StandInsShareOneDetectionAndOneLandmarkRunPerImage) {
    StandInTrio trio;
    const cv::Mat image(200, 200, CV_8UC3, cv::Scalar::all(0));
    SharedFindings shared;
    EXPECT_EQ(trio.eye.detectSharing(image, shared), std::vector<dlib::rectangle>{dlib::rectangle(60, 70, 100, 74)});
    EXPECT_EQ(trio.mouth.detectSharing(image, shared), std::vector<dlib::rectangle>{dlib::rectangle(70, 90, 90, 94)});
    EXPECT_EQ(trio.nose.detectSharing(image, shared), std::vector<dlib::rectangle>{dlib::rectangle(75, 80, 85, 86)});
    EXPECT_EQ(trio.detectors->calls(), 1);
    EXPECT_EQ(trio.landmarks->runs, 1);
    // Each alone still finds its own box, with a detection and a landmark run of its own.
    EXPECT_EQ(trio.nose.detect(image), std::vector<dlib::rectangle>{dlib::rectangle(75, 80, 85, 86)});
    EXPECT_EQ(trio.detectors->calls(), 2);
    EXPECT_EQ(trio.landmarks->runs, 2);
}

TEST(FeatureOrder, StandInsTakeTheTrialsFaceInsteadOfDetectingItInTheHeadRegion) {
    StandInTrio trio;
    const OrientationTools tools{nullptr, &trio.eye, &trio.mouth, &trio.nose, nullptr, {}};
    const cv::Mat trial(200, 200, CV_8UC3, cv::Scalar::all(0));
    EXPECT_TRUE(featureOrderConfirms(trial, {80, 80, 120, 120}, tools));
    EXPECT_EQ(trio.detectors->calls(), 0);
    EXPECT_EQ(trio.landmarks->runs, 1);
    // The head region starts at column 50, row 32 of the trial.
    EXPECT_EQ(trio.landmarks->lastBox, dlib::rectangle(30, 48, 70, 88));
}

}  // namespace
}  // namespace kadrello::face
