#include "core/errors.h"
#include "face/face_search.h"

#include <opencv2/imgcodecs.hpp>

namespace kadrello::face {

// Until the image-file reader of the crop rendering is in the tree, OpenCV's reader serves: it turns the
// picture by its EXIF orientation as that reader does, and the file's colour pair stays unknown.
PhotoReader photoFileReader() {
    return [](const std::filesystem::path& file) {
        cv::Mat image = cv::imread(file.string(), cv::IMREAD_COLOR);
        if (image.empty()) throw Error("cannot read the image file " + file.string());
        return PhotoRead{image, nullptr};
    };
}

}  // namespace kadrello::face
