/*
 * Every draw takes one mutex, because drawing changes the shared engine's state and the engine
 * does no locking itself.
 */
#include "face/randomness.h"

#include <mutex>
#include <random>

namespace kadrello::face {

double processUniform() {
    static std::mutex guard;
    static std::mt19937_64 engine{std::random_device{}()};
    static std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::lock_guard lock(guard);
    return unit(engine);
}

}  // namespace kadrello::face
