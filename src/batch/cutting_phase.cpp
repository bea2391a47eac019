/*
 * Turns a folder's sorted work list into written sheets. Worker threads run NamePreparer on names
 * ahead of need, and the loop in cutWorkList takes the results back in list order, so sheet order
 * does not depend on which thread finishes first. SheetFiller then pastes the copies slot by slot
 * onto a clone of the background and hands a sheet to SheetWriter when its last slot is filled;
 * one final call writes a part-filled sheet. Preparing and pasting share the slotKind key, so both
 * must build it from the same slot table. checkPicturesFit and threadsForPictures bound sizes and
 * memory beforehand.
 */
#include "batch/cutting_phase.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include <opencv2/imgproc.hpp>

#include "batch/ahead_preparer.h"
#include "batch/output_files.h"
#include "batch/run_settings.h"
#include "batch/sheet_writer.h"
#include "core/errors.h"
#include "core/natural_sort.h"
#include "core/pyarith.h"
#include "core/pyformat.h"
#include "render/decode_budget.h"
#include "render/file_replace.h"
#include "render/image_io.h"
#include "render/sharpen.h"
#include "render/sheet_composer.h"

namespace kadrello::batch {
namespace fs = std::filesystem;
namespace {

// One name, ready to be placed: its finished slot pictures by slot kind, or the news that it has no face.
struct PreparedName {
    bool noFace = false;
    std::map<std::string, cv::Mat> slotPictures;
    std::shared_ptr<const render::ColourRecord> colour;
};

// What a name's pictures hold while they wait for their sheet.
std::uint64_t preparedBytes(const PreparedName& prepared)
{
    // Counts pixel data alone; the colour record is left out of the sum. A name without a face, or
    // one whose file is copied as it is, has no pictures and gives 0.
    std::uint64_t bytes = 0;
    for (const auto& [kind, picture] : prepared.slotPictures)
        bytes += pictureBytes(picture);
    return bytes;
}

// Slots of the same photo size and turn show the same picture: it is rendered once per name.
std::string slotKind(const sizes::photoSlot& slot)
{
    // The turn is reduced to quarters first, so slots at 270 and -90 degrees share the key ending
    // in "@3". Sizes are told apart by name alone, so two different sizes must not carry the same
    // name.
    return slot.photo->name + "@" + std::to_string(slotQuarterTurns(slot.deg));
}

// With no turn the result shares its pixels with the argument, so callers must not draw into it.
// One or three quarters swap width and height.
cv::Mat turned(const cv::Mat& picture, int deg)
{
    static const cv::RotateFlags codes[] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
    const int quarters = slotQuarterTurns(deg);
    if (quarters == 0)
        return picture;
    cv::Mat out;
    cv::rotate(picture, out, codes[quarters - 1]);
    return out;
}

cv::Size slotSize(const sizes::photoSizeClass& photo, int dpi)
{
    return {render::lengthInPixels(photo.w, dpi), render::lengthInPixels(photo.h, dpi)};
}

// The slot picture of a loaded photograph: the placement measured on the face-finding image carried
// over to the working image and to the slot's height in pixels.
cv::Mat renderSlot(const face::LoadedPhoto& photo, const sizes::photoSizeClass& size, const PhotoParam& param,
                   const RunSnapshot& snapshot, int dpi)
{
    // value() throws when there is no placement. The caller has already returned for a photograph
    // without a face, and loadOnly refuses any other outcome that lacks one.
    const CuttingInfo& placement = photo.cuttingInfo.value();
    const double rh = photo.resizedImg.rows;
    const double oh = photo.originalImg.rows;
    const cv::Size real = slotSize(size, dpi);
    // oh / rh is the scale from the face-finding image to the working image. With heights of 4000
    // and 1000 it is 4, so a centre at x = 120.3 becomes 481.2 and is passed on as 481.
    const int photoHeight = static_cast<int>(py::round(render::kShowImgH * oh / rh));
    const double zoom = render::slotZoom(placement, size, param) * real.height / photoHeight;
    // A copy, because the snapshot is shared by the threads that prepare names and must not be
    // changed here.
    render::SlotRenderOptions options = snapshot.background;
    options.moving = false;  // a run always renders at full quality
    return render::create_showImg(photo.originalImg, static_cast<double>(py::trunc(placement.centerX * oh / rh)),
                                  static_cast<double>(py::trunc(placement.centerY * oh / rh)),
                                  render::slotAngle(placement, param), zoom, real.width, real.height,
                                  param.yoko + size.x_hosei, param.tate + size.y_hosei, false, options);
}

// Called from several threads at once, so its methods are const and keep their results in locals.
// It holds references, so the run, the list and the setup must outlive it.
class NamePreparer {
public:
    NamePreparer(const FolderRun& run, const WorkList& list, const SheetSetup& setup, bool placeOnly)
        : run_(run), list_(list), setup_(setup), placeOnly_(placeOnly)
    {
    }

    PreparedName operator()(const std::string& name) const
    {
        const std::string& source = list_.realPath_taiou.at(name);
        return placeOnly_ ? trimmedAlready(source) : loaded(source);
    }

private:
    PreparedName trimmedAlready(const std::string& source) const
    {
        // Stop point 6 is the same as in the main loop, so a cancel seen by a preparing thread is
        // reported like one seen between names.
        render::ImageFile file = run_.readOnly(source, 6);
        PreparedName prepared;
        prepared.colour = std::make_shared<const render::ColourRecord>(std::move(file.colour));
        for (const sizes::photoSlot& slot : setup_.tboxinfo->plist) {
            const cv::Size real = slotSize(*slot.photo, setup_.dpiVal);
            cv::Mat picture = file.image;
            // Width and height are scaled separately to fill the slot exactly. The size differs in
            // this branch, so resize allocates a new buffer and file.image stays intact for the
            // next slot.
            if (picture.size() != real)
                cv::resize(file.image, picture, real, 0, 0, cv::INTER_AREA);
            prepared.slotPictures.emplace(slotKind(slot), turned(picture, slot.deg));
        }
        return prepared;
    }

    PreparedName loaded(const std::string& source) const
    {
        face::LoadedPhoto photo = run_.loadOnly(source, 6);
        PreparedName prepared;
        if (photo.outcome == face::LoadOutcome::NoFace) {
            prepared.noFace = true;
            return prepared;
        }
        prepared.colour = photo.iccProfile;
        // With the actual-size entry the source file itself is copied later, so the load serves to
        // find out whether there is a face and no slot is rendered.
        if (run_.snapshot.isOrig)
            return prepared;
        for (const sizes::photoSlot& slot : setup_.tboxinfo->plist) {
            const std::string kind = slotKind(slot);
            // Rendering is the costly step, so a kind that is already in the map is skipped before
            // any work is done for it.
            if (prepared.slotPictures.count(kind))
                continue;
            const PhotoParam& param =
                adjustmentFor(*run_.snapshot.adjustments, run_.folder.label, source, slot.photo->name);
            cv::Mat picture = turned(renderSlot(photo, *slot.photo, param, run_.snapshot, setup_.dpiVal), slot.deg);
            if (run_.snapshot.sharpness > 0)
                picture = render::sharpen_laplacian_4neighbor(picture, run_.snapshot.sharpness);
            prepared.slotPictures.emplace(kind, std::move(picture));
        }
        return prepared;
    }

    const FolderRun& run_;
    const WorkList& list_;
    const SheetSetup& setup_;
    bool placeOnly_;
};

// The sheet being filled and the counters of the folder. A photograph counts as cut once every sheet
// that holds a copy of it is written.
class SheetFiller {
public:
    // The counter belongs to the caller and is updated in place, so it still holds the right
    // number when an exception ends the run. The entry needs at least one slot, since the slot
    // count is the divisor in place().
    SheetFiller(const SheetSetup& setup, SheetWriter& writer, int& photographsCut)
        : setup_(setup), writer_(writer), slotsPerSheet_(static_cast<int>(setup.tboxinfo->plist.size())),
          photographsCut_(photographsCut)
    {
    }

    // The last copy of a photograph is placed.
    void photographPlaced()
    {
        // Call this after the last place() of a photograph. With 8 slots and 4 copies, the first
        // photograph ends on an open sheet and waits; the second fills slot 8, which writes the
        // sheet and counts the first, and is then counted here directly.
        if (open_)
            ++placedOnOpenSheet_;
        else
            ++photographsCut_;
    }

    // Places copy number i + 1 of the folder; true when it completed and wrote a sheet.
    bool place(const std::string& sheetName, const PreparedName& prepared)
    {
        // placed_ runs on across sheets and starts at 1 for the first copy. With 8 slots, copy 8
        // goes to index 7 and completes the sheet, and copy 9 goes to index 0 and opens the next.
        ++placed_;
        const int slotIndex = (placed_ - 1) % slotsPerSheet_;
        if (slotIndex == 0) {
            // Cloned so that pasting does not mark the background, which later sheets and folders
            // use again.
            sheet_ = setup_.orgBgImg.clone();
            names_.clear();
            open_ = true;
        }
        // A name with several copies on the sheet is listed once, in the order of first placement.
        if (std::find(names_.begin(), names_.end(), sheetName) == names_.end())
            names_.push_back(sheetName);
        const sizes::photoSlot& slot = setup_.tboxinfo->plist[static_cast<std::size_t>(slotIndex)];
        paste(prepared.slotPictures.at(slotKind(slot)), slot);
        // A sheet is saved with one colour record, that of the photograph placed last. The shared
        // pointer keeps it alive after the prepared name is gone.
        colour_ = prepared.colour;
        if (placed_ % slotsPerSheet_ != 0)
            return false;
        writeOpenSheet();
        return true;
    }

    void writeOpenSheet()
    {
        // Makes the final call harmless when the last copy exactly filled a sheet: no empty sheet
        // follows.
        if (!open_)
            return;
        // The index and the counters move only after saveFile returns, so a failed save does not
        // count its photographs as cut.
        writer_.saveFile(sheet_, names_, saveIndex_, colour_.get());
        ++saveIndex_;
        open_ = false;
        photographsCut_ += placedOnOpenSheet_;
        placedOnOpenSheet_ = 0;
    }

private:
    void paste(const cv::Mat& picture, const sizes::photoSlot& slot)
    {
        int startX = 0;
        int startY = 0;
        // Slot centres are in centimetres. At 300 dpi a centre at 5.08 cm lies at pixel 600, and a
        // picture 354 pixels wide starts at 600 - 177 = 423. The picture is already turned, so its
        // own columns and rows apply. When is_kihon is 1 it goes to the top left corner.
        if (setup_.tboxinfo->is_kihon != 1) {
            startX = static_cast<int>(py::trunc(slot.centerPos[0] / 2.54 * setup_.dpiVal - picture.cols / 2.0));
            startY = static_cast<int>(py::trunc(slot.centerPos[1] / 2.54 * setup_.dpiVal - picture.rows / 2.0));
        }
        render::pasteSlot(sheet_, picture, startX, startY);
    }

    const SheetSetup& setup_;
    SheetWriter& writer_;
    const int slotsPerSheet_;
    int placed_ = 0;
    int saveIndex_ = 1;
    bool open_ = false;
    cv::Mat sheet_;
    std::vector<std::string> names_;
    std::shared_ptr<const render::ColourRecord> colour_;
    int& photographsCut_;
    int placedOnOpenSheet_ = 0;
};

}  // namespace

namespace {

cv::Size picturePixels(double wCm, double hCm, int dpi)
{
    // A ValueError from the conversion is shown to the operator as a size that is too large, with
    // the centimetres given in millimetres.
    try {
        return {render::lengthInPixels(wCm, dpi), render::lengthInPixels(hCm, dpi)};
    } catch (const ValueError&) {
        throw SheetSizeRefusal("出力サイズが大きすぎて作成できません（" + py::str(wCm * 10) + "×" + py::str(hCm * 10) +
                               "mm、" + std::to_string(dpi) + "dpi）。");
    }
}

void checkPictureFits(cv::Size size, double wCm, double hCm, int dpi)
{
    const std::string what = py::str(wCm * 10) + "×" + py::str(hCm * 10) + "mm、" + std::to_string(dpi) + "dpi: " +
                             std::to_string(size.width) + "×" + std::to_string(size.height) + "ピクセル";
    if (size.width < 1 || size.height < 1)
        throw SheetSizeRefusal("出力サイズが小さすぎて作成できません（" + what + "）。");
    // The product is taken in 64 bits because two permitted sides can exceed an int. 20000 × 5000
    // is exactly at the limit and passes; 20000 × 5001 is refused. The pixel limit is written out
    // in the message, so change both together.
    if (size.width > kMaxPictureSide || size.height > kMaxPictureSide ||
        std::int64_t{size.width} * size.height > kMaxPicturePixels)
        throw SheetSizeRefusal("出力サイズが大きすぎて作成できません（" + what + "）。一辺" +
                               std::to_string(kMaxPictureSide) + "ピクセル、合計1億ピクセルまでです。");
}

std::int64_t slotPictureBytes(const SheetSetup& setup)
{
    // Keyed by kind so that repeated slots count once, as they are held once. Eight equal slots of
    // 354 × 472 pixels at 3 bytes come to 501,264 bytes.
    std::map<std::string, std::int64_t> bytes;
    for (const sizes::photoSlot& slot : setup.tboxinfo->plist) {
        const cv::Size size = slotSize(*slot.photo, setup.dpiVal);
        bytes[slotKind(slot)] = std::int64_t{size.width} * size.height * 3;
    }
    std::int64_t total = 0;
    for (const auto& [kind, count] : bytes)
        total += count;
    return total;
}

}  // namespace

void checkPicturesFit(const sizes::outPutSizeClass& entry, int dpi)
{
    checkPictureFits(picturePixels(entry.w, entry.h, dpi), entry.w, entry.h, dpi);
    for (const sizes::photoSlot& slot : entry.plist)
        checkPictureFits(picturePixels(slot.photo->w, slot.photo->h, dpi), slot.photo->w, slot.photo->h, dpi);
}

int threadsForPictures(int asked, std::int64_t bytesPerName)
{
    // At 300,000,000 bytes per name, two names take 600,000,000 of the 2,147,483,648 bytes, so 8
    // threads asked for become 3. The inner maximum prevents a division by zero.
    const std::int64_t affordable = kPreparedPicturesBudget / std::max<std::int64_t>(2 * bytesPerName, 1);
    return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(asked, affordable)));
}

int slotQuarterTurns(int deg)
{
    // floorMod keeps the result from 0 to 3 for negative angles too, which turned() relies on for
    // its table: -90 becomes 270 and gives 3. Angles between quarters round down.
    return static_cast<int>(py::floorMod(static_cast<std::int64_t>(deg), 360) / 90);
}

void cutWorkList(FolderRun& run, WorkList list, const SheetSetup& setup, const fs::path& outputFolder,
                 int& photographsCut)
{
    const RunSnapshot& snapshot = run.snapshot;
    const bool placeOnly = snapshot.placeOnlyChecked && !snapshot.kihon;
    const bool pageRunOnSheet = !snapshot.kihon && snapshot.mode == 1;
    // The list is this function's own copy, so sorting leaves the caller's order alone. It must
    // not change after this point, because the preparing threads read names by index.
    naturalSort(list.doList);
    const std::vector<std::string>& names = list.doList;

    SheetWriterSettings settings;
    settings.outputFolder = outputFolder;
    settings.keta = sheetCountDigits(names.size(), setup.numPerPerson, static_cast<int>(setup.tboxinfo->plist.size()));
    settings.dpiVal = setup.dpiVal;
    settings.fileDpi = setup.fileDpi;
    settings.folderName = fs::path(run.folder.dirPath).filename().string();
    settings.printNames = snapshot.printNames;
    settings.printFolder = snapshot.printFolder;
    settings.fontPath = snapshot.fontPath;
    settings.keepColourSpace = snapshot.keepColourSpace;
    SheetWriter writer(settings, *setup.tboxinfo);
    SheetFiller filler(setup, writer, photographsCut);

    // Declared before the preparer, whose callback refers to it, so that it is destroyed later.
    const NamePreparer prepareName(run, list, setup, placeOnly);
    AheadPreparer<PreparedName> preparer(names.size(),
                                         threadsForPictures(preparerThreads(snapshot.threads), slotPictureBytes(setup)),
                                         [&](std::size_t index) { return prepareName(names[index]); },
                                         preparedBytes, render::decodeBudgetBytes());

    for (std::size_t pindex = 0; pindex < names.size(); ++pindex) {
        const std::string& file = names[pindex];
        // A stop, like any other exception here, leaves without writing the open sheet; its
        // photographs stay uncounted.
        run.checkStop(6);
        run.setProgress("切り取り処理中 " + std::to_string(pindex + 1) + "人目/" + std::to_string(names.size()) + "人");
        const PreparedName prepared = preparer.take(pindex);
        const std::string& source = list.realPath_taiou.at(file);
        // A name without a face uses no slot, so the next name takes the place and no gap appears
        // on the sheet.
        if (prepared.noFace) {
            run.noteNoFace(source);
            continue;
        }
        if (snapshot.isOrig) {
            const std::string copyName = run.isQR ? file : fs::path(source).filename().string();
            copyNewFile(fs::path(run.folder.dirPath) / source, outputFolder, copyName);
            ++photographsCut;
            continue;
        }
        const std::string sheetName =
            (!placeOnly && run.selection && !run.isQR) ? fs::path(source).filename().string() : file;
        for (int copy = 0; copy < setup.numPerPerson; ++copy) {
            // Copies may run over a sheet's end: with 8 slots and 3 copies, the third name fills
            // slots 7 and 8 and then slot 1 of the next sheet.
            const bool wrote = filler.place(sheetName, prepared);
            // A run of the sheet page on screen: the page ends with its sheet, and its first person has
            // only the copies that earlier pages did not hold.
            if (pageRunOnSheet && wrote && pindex + 1 == names.size())
                break;
            // With 4 copies per name and bPageNum 1, the loop ends after copy index 2, so 3 copies
            // are placed.
            if (pageRunOnSheet && pindex == 0 && copy == setup.numPerPerson - snapshot.page.bPageNum - 1)
                break;
        }
        filler.photographPlaced();
    }
    if (!snapshot.isOrig)
        filler.writeOpenSheet();
    // Each file was synced before its rename; the names themselves are on the disk once the folder is.
    render::syncFolder(outputFolder);
}

}  // namespace kadrello::batch
