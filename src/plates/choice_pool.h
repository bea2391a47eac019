#pragma once
// The choice of a person's best photographs by comparing them in pairs: a pool of the first four (or
// more) photographs is compared pair by pair, and every further photograph has to beat the pool's
// weakest member in one comparison to enter it.
#include <filesystem>
#include <functional>
#include <vector>

namespace kadrello::plates {

// The four results of one comparison of two photographs: the face point and the eye point of each.
struct PairScores {
    double leftFace = 0, rightFace = 0, leftEye = 0, rightEye = 0;
};

// Compares the photograph at `left` with the one at `right`. Errors are not caught by the choice.
using PairComparer = std::function<PairScores(const std::filesystem::path& left, const std::filesystem::path& right)>;

// A photograph's share of one comparison: its face point weighted by its eye point.
double sideScore(double facePoint, double eyePoint);

// The best min(realMaxNum, imgs.size()) of `imgs`, best first (`ai_choice`). The pool holds the first
// max(4, realMaxNum) paths; ties keep the earlier pool position ahead. One path comes back without any
// comparison. A photograph whose side score in a comparison (or whose points) is no number or infinite
// is left out of the choice (said in the log) and the next one of the queue takes its place in the
// pool; a photograph that no comparison gave a score is no choice either, so fewer may come back.
std::vector<std::filesystem::path> ai_choice(int realMaxNum, const std::vector<std::filesystem::path>& imgs,
                                             const PairComparer& compare);

}  // namespace kadrello::plates
