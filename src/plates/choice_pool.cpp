#include "plates/choice_pool.h"

#include <algorithm>
#include <numeric>

namespace kadrello::plates {
namespace {

// The weight of the eye point in a side score; at 1 the face point counts only through the product.
constexpr double kEyeWeight = 1.0;
constexpr int kSmallestPool = 4;

using Paths = std::vector<std::filesystem::path>;

// Every pair of the pool once, the earlier position on the left; each side adds its side score.
std::vector<double> allPairsPoints(const Paths& pool, const PairComparer& compare) {
    std::vector<double> points(pool.size(), 0.0);
    for (size_t a = 0; a < pool.size(); ++a) {
        for (size_t b = a + 1; b < pool.size(); ++b) {
            const PairScores s = compare(pool[a], pool[b]);
            points[a] += sideScore(s.leftFace, s.leftEye);
            points[b] += sideScore(s.rightFace, s.rightEye);
        }
    }
    return points;
}

// Pool positions from the lowest points up; equal points keep pool order.
std::vector<size_t> ascendingRank(const std::vector<double>& points) {
    std::vector<size_t> rank(points.size());
    std::iota(rank.begin(), rank.end(), size_t{0});
    std::stable_sort(rank.begin(), rank.end(), [&](size_t a, size_t b) { return points[a] < points[b]; });
    return rank;
}

}  // namespace

double sideScore(double facePoint, double eyePoint) {
    return (1 - kEyeWeight) * facePoint + kEyeWeight * facePoint * eyePoint;
}

std::vector<std::filesystem::path> ai_choice(int realMaxNum, const Paths& imgs, const PairComparer& compare) {
    const size_t poolSize = static_cast<size_t>(std::max(kSmallestPool, realMaxNum));
    Paths pool(imgs.begin(), imgs.begin() + static_cast<std::ptrdiff_t>(std::min(poolSize, imgs.size())));
    std::vector<double> points = allPairsPoints(pool, compare);
    std::vector<size_t> rank = ascendingRank(points);

    for (size_t next = poolSize; next < imgs.size(); ++next) {
        const size_t worst = rank.front();
        const PairScores s = compare(pool[worst], imgs[next]);
        // Only a strictly better newcomer enters: on a tie the member stays.
        if (sideScore(s.leftFace, s.leftEye) < sideScore(s.rightFace, s.rightEye)) {
            pool[worst] = imgs[next];
            points = allPairsPoints(pool, compare);
            rank = ascendingRank(points);
        }
    }

    std::vector<size_t> best(pool.size());
    std::iota(best.begin(), best.end(), size_t{0});
    std::stable_sort(best.begin(), best.end(), [&](size_t a, size_t b) { return points[a] > points[b]; });
    const size_t keep = std::min(static_cast<size_t>(std::max(realMaxNum, 0)), pool.size());
    Paths chosen;
    for (size_t i = 0; i < keep; ++i) chosen.push_back(pool[best[i]]);
    return chosen;
}

}  // namespace kadrello::plates
