#pragma once
// EXIF and ICC data of image files other than JPEG (PNG, TIFF, WebP, …), read through Exiv2.
#include <optional>
#include <string>

namespace kadrello::render {

struct ContainerMetadata {
    std::optional<std::string> icc;
    std::optional<std::string> exifTiff;  // re-serialised TIFF-structured block
};

// Never throws: a file whose metadata Exiv2 cannot read yields nothing.
ContainerMetadata readContainerMetadata(const std::string& fileBytes);

}  // namespace kadrello::render
