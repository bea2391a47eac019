#pragma once
// The loader of face finding stood in for with a fixed placement: the head frame fills the height of
// the photograph, centred. Names holding "noface" have no face. For runs whose tests are about
// anything but finding faces.
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "batch/run_snapshot.h"
#include "core/placement.h"
#include "face/photo_loader.h"
#include "render/image_io.h"

namespace kadrello::test {

inline face::LoadedPhoto standInLoad(const batch::FolderJob& folder, const std::string& file)
{
    face::LoadedPhoto photo;
    photo.fileName = file;
    const render::ImageFile read = render::my_imread(std::filesystem::path(folder.dirPath) / file);
    photo.iccProfile = std::make_shared<const render::ColourRecord>(read.colour);
    if (file.find("noface") != std::string::npos) {
        photo.outcome = face::LoadOutcome::NoFace;
        return photo;
    }
    photo.outcome = face::LoadOutcome::Loaded;
    photo.resizedImg = read.image;
    cv::resize(read.image, photo.originalImg, cv::Size(), 2, 2, cv::INTER_NEAREST);
    photo.noresizeImg = photo.originalImg;
    photo.cuttingInfo = CuttingInfo{read.image.cols / 2, read.image.rows / 2, 0, 800.0 / read.image.rows};
    return photo;
}

}  // namespace kadrello::test
