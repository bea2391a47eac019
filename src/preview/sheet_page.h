#pragma once
// The page of a multi-photo sheet as the preview shows it: the sheet background, the caption with the
// folder and file names, and every slot's crop at its place, turned and sharpened, all at preview
// scale (800 rows). It runs on a loader thread from a snapshot of the options taken on the
// user-interface thread and returns the page as a value.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/photo_param.h"
#include "core/placement.h"
#include "face/face_search.h"
#include "preview/sheet_paging.h"
#include "render/crop_primitive.h"
#include "render/sheet_composer.h"
#include "sizes/size_records.h"

namespace kadrello::face {
class FaceFinder;
}  // namespace kadrello::face

namespace kadrello::preview {

// What one page render reads, copied on the user-interface thread.
struct SheetPageRequest {
    std::uint64_t generation = 0;
    std::string dirPath;             // the folder shown
    std::vector<std::string> files;  // its photographs in display order
    std::int64_t page = 0;           // show_page_no
    sizes::OutputEntryPtr entry;     // the selected sheet
    std::int64_t perPerson = 1, perSheet = 1;
    bool printNames = false;   // the file-name caption box
    bool printFolder = false;  // the folder-name caption box
    bool placeOnly = false;    // photographs already trimmed are placed whole, without a face search
    std::map<std::string, PhotoParams> adjustments;  // file name → size name → adjustment
    int showImgH = render::kShowImgH;
    double sharpness = 0;
    std::string fontPath;
    render::SlotRenderOptions render;  // background replacement; never moving
    face::FaceSearchOptions search;    // face mode: the orientation search and the output quality
    bool forceTrim = false;            // a photograph without a face is placed with the fallback
};

// One person of the page in face mode: the face-finding image (BGR) and the placement in its pixels.
struct FacePlacement {
    cv::Mat resizedImg;
    CuttingInfo placement;
};
// Finds the face of a photograph; nothing when it has none and must be left out.
using FaceLocator = std::function<std::optional<FacePlacement>(const std::string& path)>;
// Reads a photograph whole (BGR, upright), for place-only mode.
using WholePhotoReader = std::function<cv::Mat(const std::string& path)>;

struct SheetPageResult {
    std::uint64_t generation = 0;
    PagingRecord paging;             // also set when the page stopped at a photograph without a face
    cv::Mat page;                    // BGR, top row first; empty after a stop
    render::FrameAspect aspect;      // the sheet's size in cm
    std::optional<std::string> noFaceFile;  // the photograph without a face that stopped the page
};

// Composes the page. Errors of the readers, the renders or the caption reach the caller; a sheet, or a
// slot on it, that would be less than a pixel or more than 16 times the page's height long at preview
// scale fails with ValueError before anything is drawn.
SheetPageResult loadFukusuImgs(const SheetPageRequest& request, const FaceLocator& locateFace,
                               const WholePhotoReader& readWhole);

// The face locator of the application: the preview's reduced face search and the head frame; a
// photograph without a face is placed with the fallback placement when `forceTrim` is set.
FaceLocator faceLocator(face::FaceFinder& finder, const face::FaceSearchOptions& search, bool forceTrim);

// The page as the application composes it: faces through `finder`, whole photographs from the files.
SheetPageResult composeSheetPage(face::FaceFinder& finder, const SheetPageRequest& request);

// The names of the caption: each file name without ".jpg" / ".JPG", followed by one blank.
std::string captionNames(const std::vector<std::string>& files);

}  // namespace kadrello::preview
