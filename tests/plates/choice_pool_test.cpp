// The ranking of a person's photographs from scripted comparisons: every photograph has a fixed face
// point and eye point, so a comparison's outcome is known, and the log of comparisons shows which
// pairs were compared in which order.
#include "plates/choice_pool.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>

namespace kadrello::plates {
namespace {

namespace fs = std::filesystem;

struct Scripted {
    std::map<std::string, std::pair<double, double>> points;  // name → face point, eye point
    // "left|right" → the answer of that one comparison, where a pair model answers otherwise for it
    std::map<std::string, PairScores> pairs;
    std::vector<std::string> log;  // "left|right" per comparison

    PairComparer comparer() {
        return [this](const fs::path& l, const fs::path& r) {
            const std::string pair = l.string() + "|" + r.string();
            log.push_back(pair);
            if (const auto answer = pairs.find(pair); answer != pairs.end()) return answer->second;
            const auto [lf, le] = points.at(l.string());
            const auto [rf, re] = points.at(r.string());
            return PairScores{lf, rf, le, re};
        };
    }
};

std::vector<fs::path> paths(std::initializer_list<const char*> names) { return {names.begin(), names.end()}; }

std::vector<std::string> names(const std::vector<fs::path>& chosen) {
    std::vector<std::string> out;
    for (const auto& p : chosen) out.push_back(p.string());
    return out;
}

TEST(ChoicePool, OnePhotographComesBackWithoutComparison) {
    Scripted s;
    EXPECT_EQ(names(ai_choice(2, paths({"a"}), s.comparer())), std::vector<std::string>{"a"});
    EXPECT_TRUE(s.log.empty());
}

TEST(ChoicePool, PoolComparesEveryPairOnceEarlierOnTheLeft) {
    Scripted s;
    s.points = {{"a", {1, 1}}, {"b", {4, 1}}, {"c", {2, 1}}, {"d", {3, 1}}};
    EXPECT_EQ(names(ai_choice(3, paths({"a", "b", "c", "d"}), s.comparer())),
              (std::vector<std::string>{"b", "d", "c"}));
    EXPECT_EQ(s.log, (std::vector<std::string>{"a|b", "a|c", "a|d", "b|c", "b|d", "c|d"}));
}

TEST(ChoicePool, SideScoreIsFacePointTimesEyePoint) {
    Scripted s;
    // a has the larger face point and b the larger eye point; the products decide: 3 × 0.2 < 2 × 0.5.
    s.points = {{"a", {3, 0.2}}, {"b", {2, 0.5}}};
    EXPECT_EQ(names(ai_choice(1, paths({"a", "b"}), s.comparer())), std::vector<std::string>{"b"});
    EXPECT_DOUBLE_EQ(sideScore(3, 0.2), 3 * 0.2);
}

TEST(ChoicePool, FewerPhotographsThanWantedAreAllReturnedRanked) {
    Scripted s;
    s.points = {{"a", {1, 1}}, {"b", {3, 1}}};
    EXPECT_EQ(names(ai_choice(3, paths({"a", "b"}), s.comparer())), (std::vector<std::string>{"b", "a"}));
}

TEST(ChoicePool, EqualScoresKeepTheEarlierPhotographFirst) {
    Scripted s;
    s.points = {{"a", {1, 1}}, {"b", {1, 1}}};
    EXPECT_EQ(names(ai_choice(1, paths({"a", "b"}), s.comparer())), std::vector<std::string>{"a"});
}

struct NewcomerCase {
    const char* name;
    std::map<std::string, std::pair<double, double>> points;
    std::vector<std::string> chosen;
    std::vector<std::string> log;
};

void PrintTo(const NewcomerCase& c, std::ostream* os) { *os << c.name; }

class ChoicePoolNewcomers : public ::testing::TestWithParam<NewcomerCase> {};

TEST_P(ChoicePoolNewcomers, MeetOnlyTheWorstMemberAndEnterOnlyWhenStrictlyBetter) {
    const NewcomerCase& c = GetParam();
    Scripted s;
    s.points = c.points;
    EXPECT_EQ(names(ai_choice(2, paths({"a", "b", "c", "d", "e", "f"}), s.comparer())), c.chosen);
    EXPECT_EQ(s.log, c.log);
}

const std::vector<std::string> kFirstPass = {"a|b", "a|c", "a|d", "b|c", "b|d", "c|d"};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoicePoolNewcomers,
    ::testing::Values(
        // e ties with the worst member (c) and stays out; f loses as well.
        NewcomerCase{"TieKeepsTheMember",
                     {{"a", {4, 1}}, {"b", {3, 1}}, {"c", {1, 1}}, {"d", {2, 1}}, {"e", {1, 1}}, {"f", {0.5, 1}}},
                     {"a", "b"},
                     concat({kFirstPass, {"c|e", "c|f"}})},
        // e replaces c at c's position and the pool is compared afresh; then d is the worst, and f,
        // better than everyone, replaces it.
        NewcomerCase{"ReplacementRebuildsAllPoints",
                     {{"a", {4, 1}}, {"b", {3, 1}}, {"c", {1, 1}}, {"d", {2, 1}}, {"e", {2.5, 1}}, {"f", {9, 1}}},
                     {"f", "a"},
                     concat({kFirstPass, {"c|e"}, {"a|b", "a|e", "a|d", "b|e", "b|d", "e|d"}, {"d|f"},
                             {"a|b", "a|e", "a|f", "b|e", "b|f", "e|f"}})},
        // Among equal lowest points the earlier pool position counts as the worst.
        NewcomerCase{"EqualWorstTakesEarlierPosition",
                     {{"a", {4, 1}}, {"b", {1, 1}}, {"c", {1, 1}}, {"d", {3, 1}}, {"e", {0.5, 1}}, {"f", {0.5, 1}}},
                     {"a", "d"},
                     concat({kFirstPass, {"b|e", "b|f"}})}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnscorableCase {
    const char* name;
    std::map<std::string, std::pair<double, double>> points;
    std::vector<std::string> chosen;
    std::vector<std::string> log = {};  // empty: not checked
    std::map<std::string, PairScores> pairs = {};
};

void PrintTo(const UnscorableCase& c, std::ostream* os) { *os << c.name; }

class ChoicePoolScoresThatAreNoNumbers : public ::testing::TestWithParam<UnscorableCase> {};

TEST_P(ChoicePoolScoresThatAreNoNumbers, AreLeftOutOfTheChoice) {
    Scripted s;
    s.points = GetParam().points;
    s.pairs = GetParam().pairs;
    EXPECT_EQ(names(ai_choice(2, paths({"a", "b", "c", "d", "e", "f"}), s.comparer())), GetParam().chosen);
    if (!GetParam().log.empty()) EXPECT_EQ(s.log, GetParam().log);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoicePoolScoresThatAreNoNumbers,
    ::testing::Values(
        // A pool member that is no number would stay the worst that nothing beats: the queue's next
        // takes its place, and the best two are chosen.
        UnscorableCase{"FirstCropNoNumber",
                       {{"a", {kNaN, 1}}, {"b", {0.4, 1}}, {"c", {0.99, 1}}, {"d", {0.5, 1}}, {"e", {0.7, 1}},
                        {"f", {0.1, 1}}},
                       {"c", "e"},
                       concat({kFirstPass, {"b|c", "b|d", "b|e", "c|d", "c|e", "d|e"}, {"b|f"}})},
        UnscorableCase{"NewcomerNoNumber",
                       {{"a", {4, 1}}, {"b", {3, 1}}, {"c", {1, 1}}, {"d", {2, 1}}, {"e", {kNaN, 1}}, {"f", {9, 1}}},
                       {"f", "a"}},
        // The pool's weakest, c, has a number in every comparison of the pool but none in the one with
        // e: it gives way to e, which would have entered anyway; a member that stayed would turn every
        // newcomer away, as no number is below another.
        UnscorableCase{"MemberNoNumberAgainstANewcomer",
                       {{"a", {4, 1}}, {"b", {3, 1}}, {"c", {1, 1}}, {"d", {2, 1}}, {"e", {5, 1}}, {"f", {0.1, 1}}},
                       {"e", "a"},
                       concat({kFirstPass, {"c|e"}, {"a|b", "a|e", "a|d", "b|e", "b|d", "e|d"}, {"d|f"}}),
                       {{"c|e", PairScores{kNaN, 5, 1, 1}}}},
        // Neither side of c's comparison with e is a number: both are left out, and the queue's next
        // fills c's place without having to beat anyone.
        UnscorableCase{"MemberAndNewcomerNoNumber",
                       {{"a", {4, 1}}, {"b", {3, 1}}, {"c", {1, 1}}, {"d", {2, 1}}, {"e", {5, 1}}, {"f", {0.1, 1}}},
                       {"a", "b"},
                       concat({kFirstPass, {"c|e"}, {"a|b", "a|d", "a|f", "b|d", "b|f", "d|f"}}),
                       {{"c|e", PairScores{kNaN, kNaN, 1, 1}}}},
        UnscorableCase{"InfiniteEyePoint",
                       {{"a", {4, 1}}, {"b", {3, kInf}}, {"c", {1, 1}}, {"d", {2, 1}}, {"e", {0.5, 1}}, {"f", {0.1, 1}}},
                       {"a", "d"}},
        UnscorableCase{"NegativeInfiniteFacePoint",
                       {{"a", {-kInf, 1}}, {"b", {3, 1}}, {"c", {1, 1}}, {"d", {2, 1}}, {"e", {0.5, 1}}, {"f", {0.1, 1}}},
                       {"b", "d"}},
        // Each side score a number, their sums beyond a double.
        UnscorableCase{"PointsBeyondADouble",
                       {{"a", {1e308, 1}}, {"b", {1e308, 1}}, {"c", {1, 1}}, {"d", {2, 1}}, {"e", {0.5, 1}}, {"f", {0.1, 1}}},
                       {"d", "c"}},
        // The pair model that answers no number for every pair: nothing is chosen.
        UnscorableCase{"EveryScoreNoNumber",
                       {{"a", {kNaN, 1}}, {"b", {kNaN, 1}}, {"c", {kNaN, 1}}, {"d", {kNaN, 1}}, {"e", {kNaN, 1}},
                        {"f", {kNaN, 1}}},
                       {}},
        // Five of six left out; the sixth had a score in its comparison with the fifth.
        UnscorableCase{"TheOneCropWithAScoreIsChosen",
                       {{"a", {kNaN, 1}}, {"b", {kNaN, 1}}, {"c", {kNaN, 1}}, {"d", {kNaN, 1}}, {"e", {kNaN, 1}},
                        {"f", {1, 1}}},
                       {"f"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChoicePool, ACropLeftAloneWithoutAnyComparisonIsNoChoice) {
    Scripted s;
    s.points = {{"a", {kNaN, 1}}, {"b", {kNaN, 1}}, {"c", {kNaN, 1}}, {"d", {kNaN, 1}}, {"e", {1, 1}}};
    EXPECT_TRUE(ai_choice(1, paths({"a", "b", "c", "d", "e"}), s.comparer()).empty());
    EXPECT_EQ(s.log, kFirstPass);
}

TEST(ChoicePool, MorePhotographsKeptThanFourWidensThePool) {
    Scripted s;
    s.points = {{"a", {1, 1}}, {"b", {2, 1}}, {"c", {3, 1}}, {"d", {4, 1}}, {"e", {5, 1}}};
    EXPECT_EQ(names(ai_choice(5, paths({"a", "b", "c", "d", "e"}), s.comparer())),
              (std::vector<std::string>{"e", "d", "c", "b", "a"}));
    EXPECT_EQ(s.log.size(), 10u);  // every pair of five, no newcomer
}

}  // namespace
}  // namespace kadrello::plates
