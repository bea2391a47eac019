// The render of one 35 × 45 mm slot at 300 dpi (461 × 579 pixels) from a 24-megapixel portrait
// (4000 × 6000) at the zooms an operator reaches: the placement's own zoom for a head frame of 60 % of
// the photograph's height, the smallest the 大小 slider, keys and wheel reach (a tenth of it), a
// hundredth of it, and zoom 1. Each zoom runs in a process of its own, so that its peak memory above
// the photograph (VmHWM after the renders less VmRSS before them) is that render's alone.
//   slot_zoom_bench [RENDERS]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <opencv2/core.hpp>

#include "render/crop_primitive.h"

namespace {

constexpr int kSlotWidth = 461, kSlotHeight = 579;
constexpr int kPhotoWidth = 4000, kPhotoHeight = 6000;

double statusMegabytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::string(field).size())) / 1024.0;
    return -1;
}

// Runs in the child: renders `renders` times and prints one line.
void measure(const char* name, double zoom, int renders)
{
    cv::Mat photo(kPhotoHeight, kPhotoWidth, CV_8UC3);
    cv::randu(photo, 0, 256);
    const double before = statusMegabytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < renders; ++i)
        kadrello::render::create_showImg(photo, kPhotoWidth / 2.0, kPhotoHeight * 0.4, 3, zoom, kSlotWidth,
                                         kSlotHeight);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-28s zoom %.6f  %8.1f ms a render  %8.1f MB above the photograph\n", name, zoom,
                seconds * 1000 / renders, statusMegabytes("VmHWM:") - before);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const int renders = argc > 1 ? std::atoi(argv[1]) : 5;
    const double placement = kSlotHeight / (0.6 * kPhotoHeight);
    const struct {
        const char* name;
        double zoom;
    } zooms[] = {{"the placement's zoom", placement},
                 {"the slider's smallest", placement * 0.1},
                 {"a hundredth", placement * 0.01},
                 {"zoom 1", 1.0}};
    std::printf("one %d x %d slot from a %d x %d photograph, %d renders each\n", kSlotWidth, kSlotHeight,
                kPhotoWidth, kPhotoHeight, renders);
    std::fflush(stdout);
    for (const auto& z : zooms) {
        const pid_t child = fork();
        if (child == 0) {
            measure(z.name, z.zoom, renders);
            std::_Exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
    }
    return 0;
}
