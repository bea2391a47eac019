// The peak memory of one photograph's way to its slot, for a models folder: the batch loader (face
// search and head frame) and the render of a 3 × 4 cm slot at 300 dpi with the background replaced,
// as a run cuts it. Each call is a process of its own, so that its peak (VmHWM) is that one photograph's.
// A studio file under test goes into a copy of the resource folder under the name it stands for:
//   slot_memory_bench RESOURCE_FOLDER PHOTO
// prints the load's outcome and peak, then the slot's canvas, its channel means and the peak after the
// render (or the error that refused it).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/resource_folder.h"
#include "face/face_finder.h"
#include "face/photo_loader.h"
#include "render/crop_primitive.h"
#include "render/sheet_composer.h"

namespace {

using namespace kadrello;

long peakMegabytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

face::LoaderOptions batchOptions(const std::filesystem::path& photo) {
    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    (*folders)["bench"] = face::FolderEntry{photo.parent_path().string(), {photo.filename().string()}, 0};
    face::LoaderOptions options;
    options.folders = folders;
    options.currentDir = "bench";
    options.search.speedval = 2500;
    return options;
}

// The slot as the cutting phase renders it, with the size's head factor 1 and no adjustment.
cv::Mat slotOf(const face::LoadedPhoto& photo) {
    const cv::Size slot(render::lengthInPixels(3, 300), render::lengthInPixels(4, 300));
    const double rh = photo.resizedImg.rows, oh = photo.originalImg.rows;
    const int photoHeight = static_cast<int>(std::lround(render::kShowImgH * oh / rh));
    const CuttingInfo& placement = *photo.cuttingInfo;
    render::SlotRenderOptions options;
    options.replaceBackground = true;
    options.background = {cv::Mat(64, 48, CV_8UC3, cv::Scalar(200, 180, 160)), "ﾆｼﾞﾐ除去無"};
    const double zoom = placement.zoom * slot.height / photoHeight;
    std::printf("canvas %.0f x %.0f for zoom %.4f\n", slot.width / zoom, slot.height / zoom, zoom);
    return render::create_showImg(photo.originalImg, std::trunc(placement.centerX * oh / rh),
                                  std::trunc(placement.centerY * oh / rh), placement.deg, zoom, slot.width,
                                  slot.height, 0, 0, false, options);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: slot_memory_bench RESOURCE_FOLDER PHOTO\n");
        return 1;
    }
    setResourceFolder(argv[1]);
    const std::filesystem::path photo = std::filesystem::absolute(argv[2]);
    try {
        face::FaceFinder finder(face::applicationModelFactories(), face::photoFileReader());
        const face::LoadedPhoto loaded = face::loadTrimingOrgImg(finder, batchOptions(photo), photo.filename().string());
        std::printf("load: %s, peak %ld MB\n", loaded.outcome == face::LoadOutcome::Loaded ? "placed" : "no face",
                    peakMegabytes());
        if (!loaded.cuttingInfo) return 0;
        const cv::Mat slot = slotOf(loaded);
        const cv::Scalar mean = cv::mean(slot);
        std::printf("slot %d x %d, channel means %.0f %.0f %.0f, peak %ld MB\n", slot.cols, slot.rows, mean[0],
                    mean[1], mean[2], peakMegabytes());
    } catch (const std::exception& error) {
        std::printf("refused: %s, peak %ld MB\n", error.what(), peakMegabytes());
    }
    return 0;
}
