#pragma once
// EXIF and ICC data of PNG files (backgrounds and sheet templates), read through Exiv2.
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
