#include "face/face_finder.h"

#include <algorithm>
#include <thread>

namespace kadrello::face {

namespace {

// Decoded photographs that may wait for their load: one per loader thread a machine runs at most.
std::size_t readAheadCapacity() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

FaceFinder::FaceFinder(ModelFactories factories, PhotoReader reader, Uniform01 uniform)
    : readAhead_(std::make_unique<ReadAhead>(std::move(reader), readAheadCapacity())),
      models_(std::move(factories)),
      search_(models_, [this](const std::filesystem::path& file) { return readAhead_->read(file.string()); }, uniform),
      frames_(models_, uniform) {}

void FaceFinder::clearCaches() {
    search_.clearCache();
    frames_.clearCache();
    readAhead_->clear();
}

}  // namespace kadrello::face
