/*
 * Replaces chance and disk with fixed answers: random values come from a list, photos from memory,
 * and a picture's quarter turn is read back from where its red quadrant lies.
 */
#include "fakes.h"

#include "core/errors.h"

#include <memory>

namespace kadrello::face::test {

Uniform01 scriptedUniform(std::vector<double> values, double fallback) {
    // Copies of the returned function share this queue, so they continue one sequence instead of
    // each restarting it.
    auto queue = std::make_shared<std::deque<double>>(values.begin(), values.end());
    return [queue, fallback] {
        if (queue->empty()) return fallback;
        const double v = queue->front();
        queue->pop_front();
        return v;
    };
}

cv::Mat markedPicture(int width, int height) {
    cv::Mat picture(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
    picture(cv::Rect(0, 0, width / 2, height / 2)).setTo(cv::Scalar(0, 0, 255));
    return picture;
}

int quadrantTurn(const cv::Mat& image, bool rgb) {
    const int redChannel = rgb ? 0 : 2;
    auto isRed = [&](double fx, double fy) {
        const auto px = image.at<cv::Vec3b>(static_cast<int>(fy * image.rows), static_cast<int>(fx * image.cols));
        return px[redChannel] > 200 && px[1] < 60;
    };
    // Sampling quadrant centres tolerates small tilts; red at top right means turn 1, nowhere
    // means -1.
    if (isRed(0.25, 0.25)) return 0;
    if (isRed(0.75, 0.25)) return 1;
    if (isRed(0.75, 0.75)) return 2;
    if (isRed(0.25, 0.75)) return 3;
    return -1;
}

PhotoReader MemoryPhotos::reader() {
    // The reader holds this object's address, so the object must outlive it; failed reads count
    // too.
    return [this](const std::filesystem::path& path) {
        ++reads_;
        const auto it = photos_.find(path.string());
        if (it == photos_.end()) throw Error("cannot read the image file " + path.string());
        return PhotoRead{it->second.clone(), nullptr};
    };
}

}  // namespace kadrello::face::test
