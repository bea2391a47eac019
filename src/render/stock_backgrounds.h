#pragma once
// The stock backgrounds of the settings folder's "back_img", offered by name for background
// replacement. A start reads each file's header only, so that neither its time nor its memory grows
// with the images' pixel sizes; an image is decoded when a slot first needs it (under the decode
// budget, as every picture is) and kept reduced to kMaxStockBackgroundPixels. Only the image last
// asked for is kept, so the memory the backgrounds hold is bounded whatever their number.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace kadrello::render {

// A background is stretched over the slot by area averaging, so more pixels than a slot has are
// averaged away. No slot of a studio's sizes comes near this (a 127 × 178 mm print at 600 dpi is 12.6
// megapixels); a larger slot gets the kept image enlarged.
inline constexpr std::int64_t kMaxStockBackgroundPixels = std::int64_t{4096} * 4096;

// `image` averaged down (pixel-area averaging, the aspect ratio kept as closely as whole pixels allow)
// to at most kMaxStockBackgroundPixels; an image within the bound comes back as it is.
cv::Mat withinStockBound(const cv::Mat& image);

struct StockFile {
    std::string name;  // what the background choice shows
    std::filesystem::path path;
};

class StockBackgrounds {
public:
    // Checks the files' headers in their order and returns the names of those that pass, in that order;
    // each file refused is left out with a log line that names it. A name given twice is returned
    // twice, and its later file is the one used. Replaces what was offered before.
    std::vector<std::string> offer(const std::vector<StockFile>& files);

    std::size_t size() const { return files_.size(); }  // distinct names offered
    bool contains(const std::string& name) const { return files_.contains(name); }

    // The background under `name`, BGR: decoded now unless it was the last one asked for. Empty when
    // the name is not offered, or when its file no longer decodes (a log line names it, once).
    // Thread-safe.
    cv::Mat image(const std::string& name) const;

private:
    std::map<std::string, std::filesystem::path> files_;
    mutable std::mutex keptMutex_;
    mutable std::string keptName_;  // the last asked for; its image empty when it did not decode
    mutable cv::Mat kept_;
};

}  // namespace kadrello::render
