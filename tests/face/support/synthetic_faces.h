#pragma once
// Drawn cartoon portraits with known geometry, and tiny dlib models trained on them, for tests that
// run the dlib code paths without the trained model files.
#include "face/dlib_models.h"

#include <filesystem>
#include <random>

namespace kadrello::face::test {

struct Cartoon {
    cv::Mat bgr;
    dlib::rectangle face, eyes, mouth;
    double crownY = 0, chinY = 0, centreX = 0;
    FrameCorners frame;  // the correct head frame from crown and chin
};

// A portrait of face width `size` centred at (cx, cy) on a light plain background.
Cartoon drawCartoon(cv::Size canvas, double cx, double cy, double size);

// Tiny models trained once per process (about a second each, on several threads).
struct TinyModels {
    HogDetector face;
    HogDetector eyes;
    HogDetector mouth;
    dlib::shape_predictor frame;
};
const TinyModels& tinyModels();

}  // namespace kadrello::face::test
