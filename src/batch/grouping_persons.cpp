#include "batch/grouping_persons.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace kadrello::batch {
namespace {

// Mean distance below this: the photograph joins the last person.
constexpr double kSameDistance = 0.42;
// Mean distance below this (from kSameDistance up): uncertain; also what a photograph ahead must beat.
constexpr double kNearDistance = 0.465;
// Any single distance above this: a different person.
constexpr double kDifferentDistance = 0.5;
// A last person whose joins were all closer than this on average is so consistent that an uncertain
// photograph is taken for somebody else.
constexpr double kConsistentPerson = 0.3;
constexpr size_t kMostComparisons = 6;
constexpr size_t kMostLookAheadComparisons = 4;
constexpr size_t kLookAheadReach = 2;

struct Comparison {
    bool different = false;          // a distance above kDifferentDistance was met
    std::vector<double> distances;   // the distances measured, in order
    double mean() const {
        return std::accumulate(distances.begin(), distances.end(), 0.0) / static_cast<double>(distances.size());
    }
};

// Compares a descriptor with up to `most` members of `person`, taken in `order`; stops at the first
// distance that marks a different person.
Comparison compareWith(const Descriptor& d, const Person& person, const std::vector<size_t>& order, size_t most) {
    Comparison c;
    for (size_t i = 0; i < order.size() && i < most; ++i) {
        const double distance = descriptorDistance(d, person[order[i]].landmarks);
        if (distance > kDifferentDistance) {
            c.different = true;
            break;
        }
        c.distances.push_back(distance);
    }
    return c;
}

class Grouping {
public:
    Grouping(const std::vector<std::string>& files, const DescribePhoto& describe, const MemberOrder& order)
        : files_(files), describe_(describe), order_(order) {}

    void add(size_t index, GroupedPhoto photo) {
        if (persons_.empty() || !joinsLastPerson(index, photo)) startPerson(std::move(photo));
    }

    size_t personCount() const { return persons_.size(); }
    std::vector<Person> take() { return std::move(persons_); }

private:
    bool joinsLastPerson(size_t index, GroupedPhoto& photo) {
        const Person& last = persons_.back();
        std::vector<size_t> order(last.size());
        std::iota(order.begin(), order.end(), size_t{0});
        order_(order);
        const Comparison c = compareWith(photo.landmarks, last, order, kMostComparisons);
        if (c.different) return false;
        const double mean = c.mean();
        bool joins = mean < kSameDistance;
        if (!joins && mean < kNearDistance && !lastPersonIsConsistent())
            joins = photoAheadConfirms(index, last, order);
        if (!joins) return false;
        sameDistances_.insert(sameDistances_.end(), c.distances.begin(), c.distances.end());
        persons_.back().push_back(std::move(photo));
        return true;
    }

    bool lastPersonIsConsistent() const {
        if (sameDistances_.empty()) return false;
        const double mean = std::accumulate(sameDistances_.begin(), sameDistances_.end(), 0.0) /
                            static_cast<double>(sameDistances_.size());
        return mean < kConsistentPerson;
    }

    // The first usable photograph among the next two decides alone; it is described again at its turn.
    bool photoAheadConfirms(size_t index, const Person& last, const std::vector<size_t>& order) {
        for (size_t k = 1; k <= kLookAheadReach && index + k < files_.size(); ++k) {
            const std::optional<GroupedPhoto> ahead = describe_(files_[index + k]);
            if (!ahead) continue;
            const Comparison c = compareWith(ahead->landmarks, last, order, kMostLookAheadComparisons);
            return !c.different && c.mean() < kNearDistance;
        }
        return false;
    }

    void startPerson(GroupedPhoto photo) {
        sameDistances_.clear();
        persons_.push_back(Person{});
        persons_.back().push_back(std::move(photo));
    }

    const std::vector<std::string>& files_;
    const DescribePhoto& describe_;
    const MemberOrder& order_;
    std::vector<Person> persons_;
    std::vector<double> sameDistances_;  // distances of the photographs that joined the last person
};

}  // namespace

MemberOrder randomMemberOrder() {
    auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [engine](std::vector<size_t>& positions) { std::shuffle(positions.begin(), positions.end(), *engine); };
}

std::string groupingProgressText(const std::string& dirMessage, size_t index, size_t total, size_t persons) {
    return dirMessage + "人物ごとに写真を仕分け中 " + std::to_string(index + 1) + "/" + std::to_string(total) + "枚（" +
           std::to_string(persons) + "人検知）";
}

std::vector<Person> groupPersons(const std::vector<std::string>& files, const DescribePhoto& describe,
                                 const ChoiceRunHooks& hooks, const MemberOrder& order) {
    Grouping grouping(files, describe, order);
    for (size_t index = 0; index < files.size(); ++index) {
        if (hooks.stopPoint) hooks.stopPoint(3);
        if (hooks.progress) hooks.progress(groupingProgressText(hooks.dirMessage, index, files.size(), grouping.personCount()));
        std::optional<GroupedPhoto> photo = describe(files[index]);
        if (photo) grouping.add(index, std::move(*photo));
    }
    return grouping.take();
}

std::optional<GroupedPhoto> describeLoadedPhoto(const std::string& file, const cv::Mat& faceImage,
                                                const std::optional<dlib::rectangle>& face,
                                                const cv::Mat& cropBgr, DescriptorModels& models) {
    if (tooDarkForGrouping(cropBgr) || !face) return std::nullopt;
    FaceDescription description = models.describe(faceImage, *face);
    return GroupedPhoto{std::move(description.chip), description.descriptor, file, cropBgr};
}

}  // namespace kadrello::batch
