#pragma once
// Everything the face finding keeps for the life of the central window: the lazily created models, the
// face cache with the last quarter turn, and the head-frame cache. One object is shared by the preview
// loaders and the batch worker; every member is safe to call from several threads.
#include "face/face_models.h"
#include "face/face_search.h"
#include "face/head_frame.h"
#include "face/read_ahead.h"

#include <memory>

namespace kadrello::face {

class FaceFinder {
public:
    FaceFinder(ModelFactories factories, PhotoReader reader, Uniform01 uniform = processUniform);
    FaceFinder(const FaceFinder&) = delete;
    FaceFinder& operator=(const FaceFinder&) = delete;

    FaceModels& models() { return models_; }
    FaceSearch& faceSearch() { return search_; }
    HeadFrameSearch& headFrames() { return frames_; }

    // A batch runner names the photograph it will load next, so that it is decoded meanwhile.
    void readAhead(const std::string& path) { readAhead_->prefetch(path); }
    // A run has ended: what it decoded ahead and never took (a photograph named while another thread
    // already had it) is dropped, instead of staying in memory until the next drop.
    void dropReadAhead() { readAhead_->clear(); }

    // A drop of folders or files: both caches start empty, and searches still running cannot refill them.
    void clearCaches();

private:
    std::unique_ptr<ReadAhead> readAhead_;
    FaceModels models_;
    FaceSearch search_;
    HeadFrameSearch frames_;
};

}  // namespace kadrello::face
