#include "plates/choice_pool.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "core/pyformat.h"

namespace kadrello::plates {
namespace {

// The weight of the eye point in a side score; at 1 the face point counts only through the product.
constexpr double kEyeWeight = 1.0;
constexpr int kSmallestPool = 4;

using Paths = std::vector<std::filesystem::path>;

void sayLeftOut(const std::filesystem::path& crop, double score, const char* where) {
    py::print({std::string("CHOICE LEAVES OUT:"), crop.string(), std::string(where),
               std::string("gave it a score that is no number:"), score});
}

// The pool of the choice and the points of its members. Every member's points are numbers: a member
// whose side score in a comparison, or whose sum, is not is left out, so that the points can be ordered.
class Pool {
public:
    Pool(const Paths& imgs, size_t capacity, const PairComparer& compare)
        : imgs_(imgs), capacity_(capacity), compare_(compare) {
        settle();
    }

    // Offers the next photograph of the queue against the weakest member; false when the queue is empty
    // (which it is whenever the pool is: the pool takes from the queue until it is full).
    bool offerNext() {
        if (next_ >= imgs_.size() || members_.empty()) return false;
        const std::filesystem::path newcomer = imgs_[next_++];
        const size_t worst = rank_.front();
        const PairScores s = compare_(members_[worst], newcomer);
        const double member = sideScore(s.leftFace, s.leftEye), challenger = sideScore(s.rightFace, s.rightEye);
        const bool memberIsNumber = std::isfinite(member), challengerIsNumber = std::isfinite(challenger);
        if (!challengerIsNumber) sayLeftOut(newcomer, challenger, "the comparison with the pool's weakest");
        if (!memberIsNumber) sayLeftOut(members_[worst], member, "a comparison with a newcomer");
        // Only a strictly better newcomer enters: on a tie the member stays.
        if (memberIsNumber && !(challengerIsNumber && member < challenger)) return true;
        if (challengerIsNumber)
            members_[worst] = newcomer;
        else
            members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(worst));
        settle();
        return true;
    }

    // The best `keep` members, best first; equal points keep pool order. A member that no comparison
    // gave a score is no choice, unless it is the only photograph there is.
    Paths best(size_t keep) const {
        std::vector<size_t> order;
        for (size_t i = 0; i < members_.size(); ++i)
            if (imgs_.size() == 1 || scored_.count(members_[i]) != 0) order.push_back(i);
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return points_[a] > points_[b]; });
        Paths chosen;
        for (size_t i = 0; i < std::min(keep, order.size()); ++i) chosen.push_back(members_[order[i]]);
        return chosen;
    }

private:
    // Fills the pool from the queue and compares every pair once (the earlier position on the left),
    // until no member's score is left that is not a number.
    void settle() {
        for (;;) {
            while (members_.size() < capacity_ && next_ < imgs_.size()) members_.push_back(imgs_[next_++]);
            const std::vector<size_t> unscorable = allPairsPoints();
            if (unscorable.empty()) break;
            for (auto at = unscorable.rbegin(); at != unscorable.rend(); ++at)
                members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(*at));
        }
        // Points from the lowest up; equal points keep pool order. All are numbers, so < orders them.
        rank_.resize(members_.size());
        std::iota(rank_.begin(), rank_.end(), size_t{0});
        std::stable_sort(rank_.begin(), rank_.end(), [&](size_t a, size_t b) { return points_[a] < points_[b]; });
    }

    // The points of every member; returns the positions (ascending) of those whose score is no number.
    std::vector<size_t> allPairsPoints() {
        points_.assign(members_.size(), 0.0);
        std::vector<bool> failed(members_.size(), false);
        std::vector<double> firstFailure(members_.size(), 0.0);
        const auto add = [&](size_t member, double score) {
            if (!std::isfinite(score) && !failed[member]) failed[member] = true, firstFailure[member] = score;
            if (std::isfinite(score)) scored_.insert(members_[member]);
            points_[member] += score;
        };
        for (size_t a = 0; a < members_.size(); ++a)
            for (size_t b = a + 1; b < members_.size(); ++b) {
                const PairScores s = compare_(members_[a], members_[b]);
                add(a, sideScore(s.leftFace, s.leftEye));
                add(b, sideScore(s.rightFace, s.rightEye));
            }
        std::vector<size_t> unscorable;
        for (size_t i = 0; i < members_.size(); ++i) {
            if (!failed[i] && std::isfinite(points_[i])) continue;
            sayLeftOut(members_[i], failed[i] ? firstFailure[i] : points_[i], "the pool's comparisons");
            unscorable.push_back(i);
        }
        return unscorable;
    }

    const Paths& imgs_;
    const size_t capacity_;
    const PairComparer& compare_;
    size_t next_ = 0;
    Paths members_;
    std::vector<double> points_;
    std::vector<size_t> rank_;
    std::set<std::filesystem::path> scored_;  // photographs some comparison gave a side score that is a number
};

}  // namespace

double sideScore(double facePoint, double eyePoint) {
    return (1 - kEyeWeight) * facePoint + kEyeWeight * facePoint * eyePoint;
}

std::vector<std::filesystem::path> ai_choice(int realMaxNum, const Paths& imgs, const PairComparer& compare) {
    Pool pool(imgs, static_cast<size_t>(std::max(kSmallestPool, realMaxNum)), compare);
    while (pool.offerNext()) {
    }
    return pool.best(static_cast<size_t>(std::max(realMaxNum, 0)));
}

}  // namespace kadrello::plates
