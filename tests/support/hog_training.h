#pragma once
// Training of the tiny dlib HOG detectors that tests make in place of the trained model files: the
// same scanner as the application's detectors, settings that converge in about a second.
#include <dlib/image_processing.h>
#include <dlib/svm_threaded.h>

#include <vector>

namespace kadrello::test {

using HogScanner = dlib::scan_fhog_pyramid<dlib::pyramid_down<6>>;

// `images` is a dlib::array of images (grey or RGB), `boxes` the objects in each.
template <typename ImageArray>
dlib::object_detector<HogScanner> trainHogDetector(const ImageArray& images,
                                                   const std::vector<std::vector<dlib::rectangle>>& boxes,
                                                   unsigned long windowW, unsigned long windowH) {
    HogScanner scanner;
    scanner.set_detection_window_size(windowW, windowH);
    dlib::structural_object_detection_trainer<HogScanner> trainer(scanner);
    trainer.set_num_threads(4);
    trainer.set_c(5);
    trainer.set_epsilon(0.05);
    return trainer.train(images, boxes);
}

}  // namespace kadrello::test
