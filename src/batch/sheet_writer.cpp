/*
 * Names a finished sheet, draws a caption if the entry has caption information, and writes the
 * result as a new file. The numbering flag lives in the object and carries over from one saveFile
 * call to the next.
 */
#include "batch/sheet_writer.h"

#include <utility>

#include "batch/caption.h"
#include "batch/output_files.h"
#include "batch/sheet_names.h"

namespace kadrello::batch {

// The entry is held by reference and must outlive the writer.
SheetWriter::SheetWriter(SheetWriterSettings settings, const sizes::outPutSizeClass& entry)
    : settings_(std::move(settings)), entry_(entry)
{
}

std::filesystem::path SheetWriter::saveFile(const cv::Mat& sheet, const std::vector<std::string>& names, int pindex,
                                            const render::ColourRecord* colour)
{
    const SheetNames sheetName = sheetNames(names, pindex, settings_.keta, useIndexFileName_);
    cv::Mat upright = sheet;
    if (entry_.strInfo) {
        // Assigning a cv::Mat shares its pixels; without the clone the caption would be drawn into
        // the caller's sheet.
        upright = sheet.clone();
        drawCaption(upright,
                    captionText(settings_.folderName, sheetName.commonStr, settings_.printFolder, settings_.printNames),
                    *entry_.strInfo, entry_.w, entry_.h, settings_.dpiVal, settings_.fontPath);
    }
    return writeNewFile(settings_.outputFolder, sheetName.saveFileName, ".jpg", [&](const std::filesystem::path& path) {
        render::my_imwrite(path, upright, false, settings_.fileDpi, colour, settings_.keepColourSpace);
    });
}

}  // namespace kadrello::batch
