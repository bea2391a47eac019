#pragma once
// The operator's adjustment of one photograph for one print size (`photoParam`), as the sliders, the
// mouse, the keys and apply-to-all leave it. The window keeps one per folder, file and size; the
// preview, the sheet preview and a batch run read copies of it, so it is a plain value.
#include <map>
#include <string>

namespace kadrello {

struct PhotoParam {
    double tate = 0;     // vertical move, percent of the output height (slider -20 .. 20, positive: down)
    double yoko = 0;     // horizontal move, percent of the output width (slider -20 .. 20, positive: right)
    double kaiten = 0;   // turn: kaiten / 100 × 1.5 degrees (slider -400 .. 400)
    double daisyou = 0;  // size: adds daisyou / 100 / 4.02 to the size's head factor (slider -400 .. 400)

    friend bool operator==(const PhotoParam&, const PhotoParam&) = default;
};

// The adjustments of one photograph, keyed by the name of the photo size they were made for.
using PhotoParams = std::map<std::string, PhotoParam>;
// The whole store of the trimming screen: folder label → file name → size name → adjustment.
using AdjustmentStore = std::map<std::string, std::map<std::string, PhotoParams>>;

// The record of one photograph for one size. A record that is missing is a fault of the caller's
// bookkeeping (the store is filled for every folder, file and size when the screen is built), so it
// fails with KeyError naming the key instead of rendering an unadjusted picture.
const PhotoParam& adjustmentFor(const PhotoParams& params, const std::string& sizeName);
const PhotoParam& adjustmentFor(const AdjustmentStore& store, const std::string& folderLabel,
                                const std::string& fileName, const std::string& sizeName);

}  // namespace kadrello
