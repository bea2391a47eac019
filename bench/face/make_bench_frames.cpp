// Writes portrait frames of a chosen size for face_bench from the portraits that Debian packages install:
// each portrait is scaled to cover the frame and cut to it around its middle, once as it is and once
// mirrored, and saved as a JPEG of quality 92, as a camera would.
//
//   make_bench_frames OUT_DIR WIDTH HEIGHT       e.g. 4000 6000 (24 megapixels) or 416 624 (0.26)
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const char* const kPortraits[] = {
    "/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
    "/usr/share/doc/libdlib19.1/examples/faces/2009_004587.jpg",
    "/usr/share/doc/libdlib19.1/examples/faces/2008_001322.jpg",
    "/usr/share/doc/libdlib19.1/examples/faces/2008_001009.jpg",
    "/usr/share/doc/libdlib19.1/examples/faces/2008_002079.jpg",
    "/usr/share/doc/libdlib19.1/examples/faces/Tom_Cruise_avp_2014_4.jpg",
    "/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg",
    "/usr/share/doc/opencv-doc/opencv4/html/227943776_1.jpg",
    "/usr/share/doc/opencv-doc/opencv4/html/230501201_1.jpg",
    "/usr/share/doc/opencv-doc/opencv4/html/ab.jpg",
};

cv::Mat covering(const cv::Mat& image, cv::Size frame) {
    const double scale = std::max(double(frame.width) / image.cols, double(frame.height) / image.rows);
    cv::Mat scaled;
    cv::resize(image, scaled, cv::Size(), scale, scale, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    const cv::Rect middle((scaled.cols - frame.width) / 2, (scaled.rows - frame.height) / 2, frame.width,
                          frame.height);
    return scaled(middle & cv::Rect(0, 0, scaled.cols, scaled.rows)).clone();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_bench_frames OUT_DIR WIDTH HEIGHT\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    const cv::Size frame(std::stoi(argv[2]), std::stoi(argv[3]));
    std::filesystem::create_directories(out);
    int written = 0;
    for (const char* file : kPortraits) {
        const cv::Mat image = cv::imread(file, cv::IMREAD_COLOR);
        if (image.empty()) continue;
        const cv::Mat cut = covering(image, frame);
        cv::Mat mirrored;
        cv::flip(cut, mirrored, 1);
        const std::string stem = std::filesystem::path(file).stem().string();
        cv::imwrite((out / (stem + ".jpg")).string(), cut, {cv::IMWRITE_JPEG_QUALITY, 92});
        cv::imwrite((out / (stem + "_mirrored.jpg")).string(), mirrored, {cv::IMWRITE_JPEG_QUALITY, 92});
        written += 2;
    }
    std::printf("%d frames of %d x %d in %s\n", written, frame.width, frame.height, out.c_str());
    return written > 0 ? 0 : 1;
}
