#pragma once
// The plate and paper finder: when the QR search of a photograph read nothing, trained object detectors
// look for the name plate or a sheet of paper on the working image, turned through a series of tilts;
// the region around the first find is cut out of the full-resolution photograph and read in up to
// fifty tries.
#include "face/models.h"
#include "face/randomness.h"
#include "plates/qr_reader.h"

#include <dlib/geometry/rectangle.h>
#include <opencv2/core.hpp>

#include <array>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>

namespace kadrello::plates {

// The detector files a studio can add to the models folder.
inline constexpr const char* kPlateDetectorFile = "plate_obj.dat";
inline constexpr const char* kPaperDetectorFile = "paper.dat";
inline constexpr const char* kPaperA5DetectorFile = "paper_a5.dat";

// The three object detectors (RGB image in, boxes in its pixels out). A detector whose file is absent
// is null and finds nothing.
struct PlateDetectors {
    std::shared_ptr<const face::FeatureDetector> plate, paper, paperA5;
    bool any() const { return plate || paper || paperA5; }
};

// Loads the three files of `folder` as dlib detector files (the trainer's format with its upsampling
// trailer, or a plain detector). An absent file leaves its detector null; a file that exists and cannot
// be read throws face::ModelLoadError.
PlateDetectors loadPlateDetectors(const std::filesystem::path& folder);

// The detectors of the application's models folder, loaded by the first call and kept for the life of
// the process; safe from any thread. The first load writes one log line naming the files that are
// absent. A load that throws is not remembered: the next call tries again.
std::shared_ptr<const PlateDetectors> applicationPlateDetectors();

// The tilts tried, in order, in degrees (positive turns clockwise on screen).
inline constexpr std::array<double, 9> kFinderTilts{0, -10, 10, -20, 20, -30, 30, -45, 45};

// The first find: the tilt at which a detector found something, the box the detectors gave in the
// turned view, and that box brought back onto the unturned working image (the bounding box of its
// corners turned back about the view's centre; equal to the box at tilt 0).
struct PanelFind {
    double tilt = 0;
    dlib::rectangle viewBox;
    dlib::drectangle box;
};

// Runs the detectors on the working image `original` (BGR) at each tilt until one of them finds
// something; at that tilt a paper sheet wins over an A5 sheet, which wins over a plate.
// `betweenSteps`, when given, is called before each tilt and may throw to end the search.
std::optional<PanelFind> findPanel(const cv::Mat& original, const PlateDetectors& detectors,
                                   const std::function<void()>& betweenSteps = {});

// The region of the full-resolution image (`fullSize`) to read: the box, mapped from the working image
// (`workingSize`) by the ratio of the sizes, enlarged 1.5 times about its centre and clipped to the
// image. Empty when the box lies wholly outside.
cv::Rect panelCrop(const dlib::drectangle& box, cv::Size workingSize, cv::Size fullSize);

// Reads the crop in up to 50 tries, every try after the first on a stretched and turned copy, and
// writes "TRY SEC  n" for each try. `betweenSteps`, when given, is called before each try and may throw.
PlateRead readPanel(const cv::Mat& crop, const QrReader& reader, const face::Uniform01& uniform,
                    const std::function<void()>& betweenSteps = {});

// The whole fallback for one photograph: `original` is its working image, `noresize` the same picture at
// full resolution (both BGR, upright). (false, "") when nothing was found or read.
// `betweenSteps` as for findPanel and readPanel.
PlateRead get_img_by_find_panel(const cv::Mat& original, const cv::Mat& noresize, const PlateDetectors& detectors,
                                const QrReader& reader, const face::Uniform01& uniform = face::processUniform,
                                const std::function<void()>& betweenSteps = {});

}  // namespace kadrello::plates
