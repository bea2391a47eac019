/*
 * Parses a picture file held in memory with Exiv2 and copies its colour profile and EXIF data into
 * strings that don't depend on the parsed image. The profile goes over byte for byte, the EXIF
 * data is encoded anew.
 */
#include "render/container_metadata.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace kadrello::render {

ContainerMetadata readContainerMetadata(const std::string& fileBytes) {
    ContainerMetadata found;
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(fileBytes.data()),
                                               static_cast<long>(fileBytes.size()));
        if (image.get() == nullptr) return found;
        image->readMetadata();
        // A profile of zero bytes counts as none, so `icc`, when set, holds at least one byte.
        if (image->iccProfileDefined() && image->iccProfile()->size_ > 0) {
            const Exiv2::DataBuf* profile = image->iccProfile();
            found.icc.emplace(reinterpret_cast<const char*>(profile->pData_),
                              static_cast<std::size_t>(profile->size_));
        }
        if (!image->exifData().empty()) {
            Exiv2::Blob blob;
            // The encoder needs a definite byte order: the image's own, or big-endian when it
            // reports none.
            const Exiv2::ByteOrder order =
                image->byteOrder() == Exiv2::invalidByteOrder ? Exiv2::bigEndian : image->byteOrder();
            Exiv2::ExifParser::encode(blob, order, image->exifData());
            found.exifTiff.emplace(blob.begin(), blob.end());
        }
    } catch (const std::exception&) {
        // A PNG is a background or a sheet template; its colour record is optional.
    }
    // Reached after a failure too: a profile stored before the EXIF step threw is still returned.
    return found;
}

}  // namespace kadrello::render
