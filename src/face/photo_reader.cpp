/*
 * Adapts the render module's file reader to the face search: pixels are moved over, the colour
 * record becomes shared and read-only.
 */
#include "face/face_search.h"
#include "render/image_io.h"

namespace kadrello::face {

PhotoReader photoFileReader() {
    return [](const std::filesystem::path& file) {
        render::ImageFile read = render::my_imread(file);
        return PhotoRead{std::move(read.image), std::make_shared<const render::ColourRecord>(std::move(read.colour))};
    };
}

}  // namespace kadrello::face
