#include "face/face_finder.h"

namespace kadrello::face {

FaceFinder::FaceFinder(ModelFactories factories, PhotoReader reader, Uniform01 uniform)
    : models_(std::move(factories)), search_(models_, std::move(reader), uniform), frames_(models_, uniform) {}

void FaceFinder::clearCaches() {
    search_.clearCache();
    frames_.clearCache();
}

}  // namespace kadrello::face
