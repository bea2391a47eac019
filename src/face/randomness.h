#pragma once
// The random draws of the face finding (trial distortions, tilts, the order of brightness variants).
// No fixed seed: two searches of one photograph may differ; the caches keep a result stable.
#include <functional>
#include <vector>

namespace kadrello::face {

// A uniform draw in [0, 1). Tests replace it with a scripted sequence.
using Uniform01 = std::function<double()>;

// The process-wide generator, seeded once from the system's entropy; safe from any thread.
double processUniform();

// Fisher–Yates shuffle driven by `uniform`, so a scripted source fixes the order.
template <typename T>
void shuffleWith(std::vector<T>& items, const Uniform01& uniform) {
    for (std::size_t i = items.size(); i > 1; --i) {
        auto j = static_cast<std::size_t>(uniform() * static_cast<double>(i));
        if (j >= i) j = i - 1;
        std::swap(items[i - 1], items[j]);
    }
}

}  // namespace kadrello::face
