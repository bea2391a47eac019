// Head placement on real portraits with hand-marked crown, chin and eyes: for every portrait and in
// total, where the automatic placement puts crown and chin on a 35 × 45 mm passport print against the
// rule (head 34 mm, crown 4 mm below the top edge), the frame tilt against the eye line, and the share
// of portraits inside the band (head 32–36 mm, crown 2–6 mm).
//
//   face_placement_bench [--marks FILE]     (default: tests/data/face/marks.csv of the source tree)
#include "face/support/portrait_marks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <unistd.h>

using namespace kadrello::face;
using namespace kadrello::face::test;

namespace {

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::string label(const PortraitMarks& m) {
    std::string name = m.file.stem().string();
    if (m.crop) name += "@" + std::to_string(m.crop->x) + "," + std::to_string(m.crop->y);
    if (m.roll != 0) name += " r" + std::to_string(static_cast<int>(m.roll));
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    std::filesystem::path marksFile = KADRELLO_MARKS_FILE;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--marks" && i + 1 < argc) marksFile = argv[++i];
        else {
            std::cerr << "usage: face_placement_bench [--marks FILE]\n";
            return 2;
        }
    }
    const auto folder = std::filesystem::temp_directory_path() / ("kadrello-placement-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    FaceFinder finder(applicationModelFactories(), photoFileReader());
    const auto placed = placeMarkedPortraits(finder, marksFile, folder);
    std::filesystem::remove_all(folder);

    std::printf("%-28s %8s %8s %8s %8s %6s  %s\n", "portrait", "crown mm", "chin mm", "head mm", "tilt deg", "band",
                "look");
    std::vector<double> crown, chin, head, tilt;
    int inBand = 0;
    for (const auto& p : placed) {
        if (!p.placement) {
            std::printf("%-28s %8s %8s %8s %8s %6s  %s\n", label(p.marks).c_str(), "-", "-", "-", "-", "no face",
                        p.marks.look.c_str());
            continue;
        }
        const PrintPlacement& at = *p.placement;
        std::printf("%-28s %+8.2f %+8.2f %+8.2f %+8.2f %6s  %s\n", label(p.marks).c_str(), at.crownError(),
                    at.chinError(), at.headError(), at.tiltErrorDeg, at.inBand() ? "in" : "OUT", p.marks.look.c_str());
        crown.push_back(std::abs(at.crownError()));
        chin.push_back(std::abs(at.chinError()));
        head.push_back(std::abs(at.headError()));
        tilt.push_back(std::abs(at.tiltErrorDeg));
        inBand += at.inBand() ? 1 : 0;
    }
    if (placed.empty()) {
        std::printf("no marked portrait is installed\n");
        return 1;
    }
    std::printf("\n%d of %zu inside the band (%.0f %%)\n", inBand, placed.size(), 100.0 * inBand / placed.size());
    std::printf("median |error| mm: crown %.2f  chin %.2f  head %.2f;  max: crown %.2f  chin %.2f  head %.2f\n",
                median(crown), median(chin), median(head), crown.empty() ? 0 : *std::max_element(crown.begin(), crown.end()),
                chin.empty() ? 0 : *std::max_element(chin.begin(), chin.end()),
                head.empty() ? 0 : *std::max_element(head.begin(), head.end()));
    std::printf("tilt |error| deg: median %.2f  max %.2f\n", median(tilt),
                tilt.empty() ? 0 : *std::max_element(tilt.begin(), tilt.end()));
    return 0;
}
