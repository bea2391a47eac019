#pragma once
// dlib reads its model files trusting every number in them, and its detection and prediction then index
// and scale by those numbers without looking. A studio's file is therefore walked once before dlib
// reads it, and each check below refuses a file that would make dlib allocate without bound, read out
// of bounds or compute positions that are no numbers. Each throws dlib::serialization_error saying
// which number is wrong.
#include <string>

namespace kadrello::face {

// A detector file's bytes (dlib's object_detector of a scan_fhog_pyramid, without the trainer's
// trailer): its scanner's settings, filter weights that fill the scanner's filters and add the
// detection threshold, all numbers, and a box-overlap test that can suppress a box.
void checkDetectorFile(const std::string& bytes);

// A shape-predictor file's bytes: every count fits the file; every split reads a feature pixel its
// cascade has; every tree has one leaf more than it has splits, each the size of the initial shape;
// as many anchor and offset sets as cascades, each anchor a part of the shape; every position a
// number small enough that the shapes it adds up to stay near the face box.
void checkPredictorFile(const std::string& bytes);

// A face-recognition network file's bytes (dlib's serialisation of the network type the grouping
// reads): its layers in the order that type has them, each convolution and pooling of the type's
// sizes, every tensor of non-negative sizes within the file and every view inside its layer's
// parameters.
void checkRecognitionNetworkFile(const std::string& bytes);

}  // namespace kadrello::face
