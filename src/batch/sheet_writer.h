#pragma once
// The sheet writer of one folder: names each finished sheet, prints its caption and writes it as a
// JPEG file into the folder's output folder, never over an existing file.
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "render/image_io.h"
#include "sizes/size_records.h"

namespace kadrello::batch {

struct SheetWriterSettings {
    std::filesystem::path outputFolder;  // the folder's output folder (already made)
    int keta = 1;                        // digits of the folder's sheet numbers
    int dpiVal = 300;                    // layout resolution (254 for pixel sizes)
    int fileDpi = 300;                   // resolution recorded in the file
    std::string folderName;              // the source folder's own name, for the caption
    bool printNames = true;
    bool printFolder = true;
    std::string fontPath;
    bool keepColourSpace = false;
};

class SheetWriter {
public:
    SheetWriter(SheetWriterSettings settings, const sizes::outPutSizeClass& entry);

    // `sheet`: BGR, top row first. `names`: the sheet's photographs, each once, in order of first slot.
    // `pindex`: the sheet's number in the folder, from 1. `colour`: the colour record of the photograph
    // placed last (may be null). Returns the path written.
    std::filesystem::path saveFile(const cv::Mat& sheet, const std::vector<std::string>& names, int pindex,
                                   const render::ColourRecord* colour);

private:
    SheetWriterSettings settings_;
    const sizes::outPutSizeClass& entry_;
    bool useIndexFileName_ = false;
};

}  // namespace kadrello::batch
