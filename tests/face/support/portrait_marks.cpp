/*
 * Turns a CSV of hand-marked portraits into millimetre positions on a passport print.
 * placeMarkedPortraits reads the rows, preparePortrait cuts and turns the photograph, and
 * placeOnPrint saves the result, runs the loader on it and passes the frame it chose to
 * onPassportPrint. The marks change coordinates along the way: photograph pixels, prepared
 * picture, face image, frame axes, millimetres. Each conversion expects points from the one before
 * it, so the order of the steps matters.
 */
#include "face/support/portrait_marks.h"

#include "face/photo_loader.h"
#include "face/standins.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace kadrello::face::test {
namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180.0;

// A plain split at commas, with no quoting. A trailing empty cell is dropped, so "a,b," gives two
// cells; readers of late columns therefore have to check the row's length.
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) out.push_back(cell);
    return out;
}

// A column past the end of the row and an empty cell both count as not given, which lets short
// rows fall back to defaults. Text that does not start with a number makes std::stod throw.
std::optional<double> number(const std::vector<std::string>& row, std::size_t index) {
    if (index >= row.size() || row[index].empty()) return std::nullopt;
    return std::stod(row[index]);
}

cv::Point2d pointAt(const std::vector<std::string>& row, std::size_t index) {
    return {number(row, index).value_or(0), number(row, index + 1).value_or(0)};
}

cv::Point2d moved(const cv::Matx23d& m, cv::Point2d p) {
    return {m(0, 0) * p.x + m(0, 1) * p.y + m(0, 2), m(1, 0) * p.x + m(1, 1) * p.y + m(1, 2)};
}

}  // namespace

std::vector<PortraitMarks> readPortraitMarks(const std::filesystem::path& csv) {
    std::ifstream in(csv);
    if (!in) throw std::runtime_error("cannot read " + csv.string());
    std::string line;
    std::getline(in, line);  // header
    std::vector<PortraitMarks> out;
    while (std::getline(in, line)) {
        const auto row = cells(line);
        // The path and the four crown and chin numbers fill columns 0 to 4. Blank lines and rows
        // shorter than that are passed over without an error.
        if (row.size() < 5) continue;
        PortraitMarks m;
        m.file = row[0];
        m.crown = pointAt(row, 1);
        m.chin = pointAt(row, 3);
        m.tolerance = number(row, 5);
        m.leftEye = pointAt(row, 6);
        m.rightEye = pointAt(row, 8);
        if (const auto x = number(row, 10))
            m.crop = cv::Rect(static_cast<int>(*x), static_cast<int>(*number(row, 11)),
                              static_cast<int>(*number(row, 12)), static_cast<int>(*number(row, 13)));
        m.roll = number(row, 14).value_or(0.0);
        m.scale = number(row, 15).value_or(1.0);
        if (row.size() > 16) m.look = row[16];
        out.push_back(m);
    }
    return out;
}

MarkedPortrait preparePortrait(const PortraitMarks& marks) {
    const cv::Mat photo = cv::imread(marks.file.string(), cv::IMREAD_COLOR);
    if (photo.empty()) throw std::runtime_error("cannot read " + marks.file.string());
    // Intersecting with the photograph's own rectangle trims a crop that reaches over the border,
    // which photo(crop) would otherwise refuse.
    const cv::Rect crop = marks.crop.value_or(cv::Rect(0, 0, photo.cols, photo.rows)) & cv::Rect(0, 0, photo.cols, photo.rows);
    // Turned about the crop's centre and enlarged onto a canvas that holds the whole turned crop.
    const cv::Point2d centre(crop.width / 2.0, crop.height / 2.0);
    const double c = std::abs(std::cos(marks.roll * kRadPerDeg)), s = std::abs(std::sin(marks.roll * kRadPerDeg));
    // The bounding box of the turned crop, rounded up so that no part is cut off. A 200×100 crop
    // at roll 30 and scale 2 needs 2·(173.2 + 50) = 446.4, so 447 wide, and 2·(100 + 86.6) =
    // 373.2, so 374 high.
    const cv::Size canvas(static_cast<int>(std::ceil(marks.scale * (crop.width * c + crop.height * s))),
                          static_cast<int>(std::ceil(marks.scale * (crop.width * s + crop.height * c))));
    cv::Mat turn = cv::getRotationMatrix2D(centre, marks.roll, marks.scale);
    // The rotation matrix keeps the crop's centre where it was. This shift moves that centre to
    // the middle of the larger canvas.
    turn.at<double>(0, 2) += canvas.width / 2.0 - centre.x;
    turn.at<double>(1, 2) += canvas.height / 2.0 - centre.y;
    MarkedPortrait out;
    // Corners the turn uncovers take the colour of the crop's top edge, mostly plain background.
    const cv::Mat cut = photo(crop);
    const cv::Scalar edge = cv::mean(cut.rowRange(0, std::min(cut.rows, 4)));
    cv::warpAffine(cut, out.bgr, turn, canvas, cv::INTER_CUBIC, cv::BORDER_CONSTANT, edge);
    cv::Matx23d m(turn);
    // The matrix so far takes crop pixels. Folding the crop's offset into the translation gives
    // A(p − o) + t = Ap + (t − Ao); at roll 0 and scale 2, a crop starting at x = 100 lowers the x
    // shift by 200.
    m(0, 2) -= m(0, 0) * crop.x + m(0, 1) * crop.y;  // marks are in photograph pixels
    m(1, 2) -= m(1, 0) * crop.x + m(1, 1) * crop.y;
    out.crown = moved(m, marks.crown);
    out.chin = moved(m, marks.chin);
    out.leftEye = moved(m, marks.leftEye);
    out.rightEye = moved(m, marks.rightEye);
    return out;
}

// Scales by the height ratio alone, so both pictures must have the same proportions. The turning
// centre is cut to whole pixels (a width of 481 gives 240), and since y points down, a positive
// angle turns clockwise on screen.
cv::Point2d inFaceImage(cv::Point2d p, cv::Size given, cv::Size faceSize, double tmpDeg) {
    p *= static_cast<double>(faceSize.height) / given.height;
    const double cx = static_cast<int>(faceSize.width / 2.0), cy = static_cast<int>(faceSize.height / 2.0);
    const double t = tmpDeg * kRadPerDeg;
    return {cx + (p.x - cx) * std::cos(t) - (p.y - cy) * std::sin(t),
            cy + (p.x - cx) * std::sin(t) + (p.y - cy) * std::cos(t)};
}

// Undoes the frame's turn around its centre. With deg = −90, a point 10 pixels below the centre
// comes out as (10, 0), because the frame's own x axis points down the screen.
cv::Point2d inFrame(cv::Point2d p, const CuttingInfo& info) {
    const double t = -info.deg * kRadPerDeg;  // deg is negative for a clockwise frame
    const double dx = p.x - info.centerX, dy = p.y - info.centerY;
    return {dx * std::cos(t) + dy * std::sin(t), -dx * std::sin(t) + dy * std::cos(t)};
}

// Both limits are inclusive. Chin and tilt are not tested: a crown and a head each 2 mm over still
// pass, although the chin is then 4 mm off.
bool PrintPlacement::inBand() const {
    return std::abs(headError()) <= kBandMm && std::abs(crownError()) <= kBandMm;
}

PrintPlacement onPassportPrint(const MarkedPortrait& portrait, const CuttingInfo& info, cv::Size faceSize,
                               double tmpDeg) {
    const auto place = [&](cv::Point2d p) { return inFaceImage(p, portrait.bgr.size(), faceSize, tmpDeg); };
    const double frameH = 800.0 / info.zoom;
    const cv::Point2d crown = inFrame(place(portrait.crown), info), chin = inFrame(place(portrait.chin), info);
    // The size's zoom makes the frame's head share the print's head height; the frame's crown line
    // lands on the print's crown line.
    const double mmPerPixel = kPrintHeadMm / (kHeadShareOfFrame * frameH);
    // Points from inFrame have their origin at the frame's centre, so the top edge lies at −frameH
    // / 2.
    const double crownLine = -frameH / 2 + kCrownBelowFrameTop * frameH;
    PrintPlacement out;
    out.crownMm = kPrintCrownMm + (crown.y - crownLine) * mmPerPixel;
    out.headMm = (chin.y - crown.y) * mmPerPixel;
    const cv::Point2d eyeLine = place(portrait.rightEye) - place(portrait.leftEye);
    const double eyeDeg = std::atan2(eyeLine.y, eyeLine.x) / kRadPerDeg;  // clockwise on screen positive
    // Both terms are clockwise-positive. A right eye 100 pixels across and 10 lower gives an eye
    // line of 5.7°, so a frame with deg = −5 has an error of −0.7°.
    out.tiltErrorDeg = -info.deg - eyeDeg;
    return out;
}

std::optional<PrintPlacement> placeOnPrint(FaceFinder& finder, const MarkedPortrait& portrait,
                                           const std::filesystem::path& folder, const std::string& name) {
    cv::imwrite((folder / name).string(), portrait.bgr);
    auto folders = std::make_shared<std::map<std::string, FolderEntry>>();
    (*folders)["P"] = FolderEntry{folder.string(), {name}, 0};
    LoaderOptions options;
    options.folders = folders;
    options.currentDir = "P";
    const LoadedPhoto loaded = loadTrimingOrgImg(finder, options, name);
    // The lookup needs the path that the load returns, so it has to follow the load. The record
    // supplies the angle that inFaceImage needs to follow the turned picture.
    const auto record = finder.faceSearch().cachedRecord(loaded.path);
    if (loaded.outcome != LoadOutcome::Loaded || !loaded.cuttingInfo || !record) return std::nullopt;
    return onPassportPrint(portrait, *loaded.cuttingInfo, loaded.resizedImg.size(), record->tmpDeg);
}

std::vector<PlacedPortrait> placeMarkedPortraits(FaceFinder& finder, const std::filesystem::path& marksFile,
                                                 const std::filesystem::path& folder) {
    std::vector<PlacedPortrait> out;
    for (const PortraitMarks& marks : readPortraitMarks(marksFile)) {
        // Photographs absent from this machine are skipped. Names come from the number of results
        // so far, so if the second of three is absent, the files are p0.png and p1.png.
        if (!std::filesystem::exists(marks.file)) continue;
        const std::string name = "p" + std::to_string(out.size()) + ".png";
        out.push_back({marks, placeOnPrint(finder, preparePortrait(marks), folder, name)});
    }
    return out;
}

}  // namespace kadrello::face::test
