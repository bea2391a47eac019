/*
 * Keeps a name-to-path map of the backgrounds whose headers could be read, and turns a name into
 * pixels on demand. offer() fills the map and image() looks names up in it, so offer() comes
 * first. The mutex covers the kept name and picture but not the map, so offer() has to finish
 * before other threads call image().
 */
#include "render/stock_backgrounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <opencv2/imgproc.hpp>

#include "render/image_io.h"

namespace kadrello::render {
namespace {

void logLeftOut(const std::string& why)
{
    std::printf("background left out: %s\n", why.c_str());
    std::fflush(stdout);
}

// Scales both sides by the root of the area ratio: 8192 × 4096 gives 0.7071 and so 5792 × 2896.
// Raising a very thin image's short side to 1 can push the area over the bound; the loop then
// shortens the longer side.
cv::Size reducedSize(cv::Size size)
{
    const double scale = std::sqrt(static_cast<double>(kMaxStockBackgroundPixels) / size.area());
    cv::Size reduced(std::max(1, static_cast<int>(size.width * scale)), std::max(1, static_cast<int>(size.height * scale)));
    // The product of the rounded sides may still be a pixel row over.
    while (reduced.area() > kMaxStockBackgroundPixels)
        reduced.width > reduced.height ? --reduced.width : --reduced.height;
    return reduced;
}

}  // namespace

cv::Mat withinStockBound(const cv::Mat& image)
{
    if (static_cast<std::int64_t>(image.cols) * image.rows <= kMaxStockBackgroundPixels)
        return image;
    cv::Mat reduced;
    cv::resize(image, reduced, reducedSize(image.size()), 0, 0, cv::INTER_AREA);
    return reduced;
}

std::vector<std::string> StockBackgrounds::offer(const std::vector<StockFile>& files)
{
    std::vector<std::string> names;
    files_.clear();
    {
        // The same name may now stand for another file, so the kept picture must go.
        const std::lock_guard lock(keptMutex_);
        keptName_.clear();
        kept_ = cv::Mat();
    }
    for (const StockFile& file : files) {
        try {
            // Called for its exception alone; the size is not used.
            my_imread_size(file.path);
        } catch (const std::exception& e) {
            logLeftOut(e.what());
            continue;
        }
        files_[file.name] = file.path;
        names.push_back(file.name);
    }
    return names;
}

cv::Mat StockBackgrounds::image(const std::string& name) const
{
    const auto file = files_.find(name);
    if (file == files_.end())
        return {};
    const std::lock_guard lock(keptMutex_);
    if (keptName_ != name) {
        kept_ = cv::Mat();  // the previous one goes before the next is decoded
        keptName_.clear();
        try {
            kept_ = withinStockBound(my_imread(file->second).image);
        } catch (const ImageFileError& e) {
            logLeftOut(e.what());
        }
        // Also set after an ImageFileError, so a broken file is not decoded again until another
        // name has been asked for.
        keptName_ = name;  // whatever else the decode throws leaves it to be tried again
    }
    // Shares its pixels with kept_: a caller that wants to alter them must clone first.
    return kept_;
}

}  // namespace kadrello::render
