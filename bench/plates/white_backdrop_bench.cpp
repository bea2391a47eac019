// A studio's plate detector on a pure white backdrop (a clipped studio background): the file's load with
// its trial, one detection on the run's working size, 2500 × 1875, of noise and of white, and one whole
// plate search (the detectors at every tilt, then the reading of what they found) on the white picture.
// A detector that fires on every window of a flat picture must stay within seconds: the boxes of one
// detection are capped before the overlap filter, and a file whose overlap test never suppresses is
// refused when it is read. Each line: the file, then its load or refusal, the boxes and seconds of each
// detection, and the seconds of the plate search.
//   white_backdrop_bench [--overlap UNION COVERED] DETECTOR.dat ...
// With --overlap, each file is first written again with that box-overlap test (for instance a test of
// 0.99 and 0.99, which keeps nearly every box beside another: the cap alone then bounds a detection).
#include "face/dlib_models.h"
#include "plates/plate_finder.h"
#include "plates/qr_reader.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>

using namespace kadrello;

namespace {

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The detector of `file` with another overlap test, written beside the other temporary files.
std::filesystem::path withOverlap(const std::filesystem::path& file, double unionShare, double coveredShare) {
    std::ifstream in(file, std::ios::binary);
    face::HogDetector detector;
    dlib::deserialize(detector, in);
    unsigned upsampling = 0;
    if (in.peek() != std::char_traits<char>::eof()) {
        int version = 0;
        dlib::deserialize(version, in);
        dlib::deserialize(upsampling, in);
    }
    const face::HogDetector changed(detector.get_scanner(), dlib::test_box_overlap(unionShare, coveredShare),
                                    detector.get_w());
    const auto folder = std::filesystem::temp_directory_path() / "white_backdrop_bench";
    std::filesystem::create_directories(folder);
    const auto out = folder / file.filename();
    face::saveTrainerDetector(changed, upsampling, out);
    return out;
}

void measure(const std::filesystem::path& file) {
    std::shared_ptr<const face::DlibFileDetector> detector;
    try {
        const double load = secondsOf([&] { detector = face::DlibFileDetector::load(file); });
        std::printf("%s: loaded in %.2f s", file.filename().c_str(), load);
    } catch (const std::exception& e) {
        std::printf("%s: refused: %s\n", file.filename().c_str(), e.what());
        return;
    }
    cv::Mat noise(1875, 2500, CV_8UC3);
    cv::RNG(20231018).fill(noise, cv::RNG::NORMAL, cv::Scalar::all(128), cv::Scalar::all(40));
    const cv::Mat white(1875, 2500, CV_8UC3, cv::Scalar::all(255));
    for (const auto& [name, picture] : {std::pair{"noise", noise}, std::pair{"white", white}}) {
        std::size_t boxes = 0;
        const double seconds = secondsOf([&] { boxes = detector->detect(picture).size(); });
        std::printf(", on %s %zu boxes in %.2f s", name, boxes, seconds);
    }
    plates::PlateDetectors detectors;
    detectors.plate = detector;
    const plates::ZxingQrReader reader;
    const cv::Mat fullWhite(3000, 4000, CV_8UC3, cv::Scalar::all(255));
    const double search = secondsOf([&] { plates::get_img_by_find_panel(white, fullWhite, detectors, reader); });
    std::printf(", plate search on white %.2f s\n", search);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    std::optional<std::pair<double, double>> overlap;
    if (argc > 3 && std::string(argv[1]) == "--overlap") {
        overlap = {std::stod(argv[2]), std::stod(argv[3])};
        first = 4;
    }
    for (int i = first; i < argc; ++i)
        measure(overlap ? withOverlap(argv[i], overlap->first, overlap->second) : std::filesystem::path(argv[i]));
}
