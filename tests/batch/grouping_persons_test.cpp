// The grouping rules with scripted descriptors: each photograph is a point, so every distance the
// grouping measures is known exactly, and members are compared in the order they joined.
#include "batch/grouping_persons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace kadrello::batch {
namespace {

using Point = std::optional<Descriptor>;  // nothing: the photograph is not usable

Point at(std::initializer_list<double> coordinates) {
    Descriptor d{};
    size_t i = 0;
    for (double c : coordinates) d[i++] = c;
    return d;
}
const Point kUnusable = std::nullopt;

std::vector<std::string> namesOf(size_t n) {
    std::vector<std::string> names;
    for (size_t i = 0; i < n; ++i) names.push_back("p" + std::to_string(i));
    return names;
}

struct Folder {
    std::vector<Point> points;
    std::map<std::string, int> describedTimes;

    DescribePhoto describer() {
        return [this](const std::string& file) -> std::optional<GroupedPhoto> {
            ++describedTimes[file];
            const Point& p = points.at(std::stoul(file.substr(1)));
            if (!p) return std::nullopt;
            return GroupedPhoto{cv::Mat(), *p, file, cv::Mat()};
        };
    }

    // The persons as lists of photograph numbers.
    std::vector<std::vector<int>> group(const ChoiceRunHooks& hooks = {}) {
        const MemberOrder joinOrder = [](std::vector<size_t>&) {};
        std::vector<std::vector<int>> out;
        for (const Person& person : groupPersons(namesOf(points.size()), describer(), hooks, joinOrder)) {
            out.emplace_back();
            for (const GroupedPhoto& photo : person) out.back().push_back(std::stoi(photo.file.substr(1)));
        }
        return out;
    }
};

using Groups = std::vector<std::vector<int>>;

struct GroupingCase {
    const char* name;
    std::vector<Point> points;
    Groups expected;
};

void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.name; }

class GroupingRules : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(GroupingRules, Group) {
    Folder folder{GetParam().points, {}};
    EXPECT_EQ(folder.group(), GetParam().expected);
}

const double kAboveHalf = std::ldexp(1.0, -50);  // 0.5 + this is a distance just above 0.5

// Five members pairwise 0.35 apart (joined, so the person's distances average 0.35), a photograph 0.44
// from each, and a photograph ahead 0.39 from the first four members and 0.5475 from the fifth.
const double kR = 0.35 / std::sqrt(2.0);
const std::vector<Point> kFiveMembersAndUncertain = {
    at({kR}), at({0, kR}), at({0, 0, kR}), at({0, 0, 0, kR}), at({0, 0, 0, 0, kR}),
    at({0, 0, 0, 0, 0, std::sqrt(0.44 * 0.44 - kR * kR)}), at({0, 0, 0, 0, -0.3})};

// Two members 0.3 apart, then a photograph 0.44 from both, and one ahead at the same place.
std::vector<Point> consistencyFolder(double secondMember) {
    const double x = secondMember / 2;
    const double y = std::sqrt(0.44 * 0.44 - x * x);
    return {at({0}), at({secondMember}), at({x, y}), at({x, y})};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupingRules,
    ::testing::Values(
        GroupingCase{"FirstPhotographStartsAPerson", {at({0})}, {{0}}},
        GroupingCase{"NothingUsableNoPerson", {kUnusable, kUnusable}, {}},
        GroupingCase{"PersonComingBackIsNew", {at({0}), at({1}), at({0})}, {{0}, {1}, {2}}},
        // Distances 0.125 and exactly 0.5: the mean decides, and it is small.
        GroupingCase{"DistanceOfHalfIsNotDifferent", {at({0}), at({0.375}), at({-0.125})}, {{0, 1, 2}}},
        GroupingCase{"DistanceAboveHalfIsDifferent", {at({0}), at({0.375}), at({-0.125 - kAboveHalf})}, {{0, 1}, {2}}},
        GroupingCase{"MeanBelow042Joins", {at({0}), at({std::nextafter(0.42, 0.0)})}, {{0, 1}}},
        // 0.42 is uncertain, and the last photograph has nothing ahead to confirm it.
        GroupingCase{"MeanOf042IsUncertain", {at({0}), at({0.42})}, {{0}, {1}}},
        GroupingCase{"UncertainConfirmedAhead", {at({0}), at({0.42}), at({0})}, {{0, 1, 2}}},
        GroupingCase{"MeanOf0465IsDifferent", {at({0}), at({0.465}), at({0})}, {{0}, {1}, {2}}},
        GroupingCase{"MeanBelow0465AsksAhead", {at({0}), at({std::nextafter(0.465, 0.0)}), at({0})}, {{0, 1, 2}}},
        GroupingCase{"AheadPhotographOverBoundRefuses", {at({0}), at({0.44}), at({0.44 + 0.465})}, {{0}, {1}, {2}}},
        GroupingCase{"UnusableAheadIsSkipped", {at({0}), at({0.44}), kUnusable, at({0})}, {{0, 1, 3}}},
        GroupingCase{"AheadReachesTwoPhotographs", {at({0}), at({0.44}), kUnusable, kUnusable, at({0})}, {{0}, {1}, {4}}},
        // The first usable photograph ahead decides alone, even when the one after would confirm.
        GroupingCase{"FirstUsableAheadDecidesAlone", {at({0}), at({0.44}), at({1.5}), at({0})}, {{0}, {1}, {2}, {3}}},
        // A person whose joins averaged exactly 0.3 is not consistent enough to refuse; below it is.
        GroupingCase{"ConsistencyOf03DoesNotDecide", consistencyFolder(0.3), {{0, 1, 2, 3}}},
        GroupingCase{"ConsistencyBelow03StartsNewPerson", consistencyFolder(std::nextafter(0.3, 0.0)), {{0, 1}, {2, 3}}},
        // Six members at 0, a seventh 0.3 away, an eighth at 0: a photograph at −0.25 is 0.55 from
        // the seventh, which is not among the six compared.
        GroupingCase{"SixMembersCompared",
                     {at({0}), at({0}), at({0}), at({0}), at({0}), at({0}), at({0.3}), at({0}), at({-0.25})},
                     {{0, 1, 2, 3, 4, 5, 6, 7, 8}}},
        // Five members at 0 and a sixth 0.3 away: a photograph at −0.25 is 0.55 from the sixth, which
        // is among the six compared, so it starts a person of its own.
        GroupingCase{"SixthMemberIsCompared",
                     {at({0}), at({0}), at({0}), at({0}), at({0}), at({0.3}), at({-0.25})},
                     {{0, 1, 2, 3, 4, 5}, {6}}},
        // The photograph ahead is compared with four members only, so the fifth's 0.5475 is not met.
        GroupingCase{"FourMembersComparedAhead", kFiveMembersAndUncertain, {{0, 1, 2, 3, 4, 5}, {6}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Grouping, APhotographExaminedAheadIsDescribedAgainAtItsTurn) {
    Folder folder{{at({0}), at({0.44}), kUnusable, at({0})}, {}};
    folder.group();
    EXPECT_EQ(folder.describedTimes, (std::map<std::string, int>{{"p0", 1}, {"p1", 1}, {"p2", 2}, {"p3", 2}}));
}

TEST(Grouping, StopPointThenProgressBeforeEveryPhotographAndNotAhead) {
    Folder folder{{at({0}), at({0.44}), at({0}), kUnusable}, {}};
    std::vector<std::string> events;
    ChoiceRunHooks hooks;
    hooks.dirMessage = "[ﾌｫﾙﾀﾞ1/2] ";
    hooks.stopPoint = [&](int n) { events.push_back("stop " + std::to_string(n)); };
    hooks.progress = [&](const std::string& text) { events.push_back(text); };
    folder.group(hooks);
    EXPECT_EQ(events, (std::vector<std::string>{
                          "stop 3", "[ﾌｫﾙﾀﾞ1/2] 人物ごとに写真を仕分け中 1/4枚（0人検知）",
                          "stop 3", "[ﾌｫﾙﾀﾞ1/2] 人物ごとに写真を仕分け中 2/4枚（1人検知）",
                          "stop 3", "[ﾌｫﾙﾀﾞ1/2] 人物ごとに写真を仕分け中 3/4枚（1人検知）",
                          "stop 3", "[ﾌｫﾙﾀﾞ1/2] 人物ごとに写真を仕分け中 4/4枚（1人検知）",
                      }));
}

TEST(Grouping, ACancelAtTheStopPointEndsTheGrouping) {
    Folder folder{{at({0}), at({0}), at({0})}, {}};
    ChoiceRunHooks hooks;
    int seen = 0;
    hooks.stopPoint = [&](int) {
        if (++seen == 2) throw std::runtime_error("cancelled");
    };
    EXPECT_THROW(folder.group(hooks), std::runtime_error);
    EXPECT_EQ(folder.describedTimes, (std::map<std::string, int>{{"p0", 1}}));
}

TEST(Grouping, RandomOrderSamplesSixOfALargePerson) {
    // Nine members at 0 and one 0.3 away; the photograph at −0.25 is 0.55 from that one. Over many
    // runs it is sometimes among the six compared and sometimes not.
    std::vector<Point> points(9, at({0}));
    points.push_back(at({0.3}));
    points.push_back(at({-0.25}));
    std::set<size_t> personCounts;
    for (int run = 0; run < 60; ++run) {
        Folder folder{points, {}};
        personCounts.insert(groupPersons(namesOf(points.size()), folder.describer(), {}).size());
    }
    EXPECT_EQ(personCounts, (std::set<size_t>{1, 2}));
}

}  // namespace
}  // namespace kadrello::batch
