#include "batch/batch_worker.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <utility>

#include <malloc.h>

#include <opencv2/imgproc.hpp>

#include "batch/cutting_phase.h"
#include "batch/noface_copies.h"
#include "batch/output_files.h"
#include "batch/run_models.h"
#include "batch/run_settings.h"
#include "batch/work_list.h"
#include "batch/working_folder.h"
#include "core/errors.h"
#include "render/image_io.h"
#include "render/sheet_composer.h"
#include "sizes/output_selection.h"

namespace kadrello::batch {
namespace fs = std::filesystem;
namespace {

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string tracebackOf(const std::exception& error)
{
    std::string text = error.what();
    if (const auto* own = dynamic_cast<const Error*>(&error))
        for (const std::string& frame : own->stack())
            text += "\n  " + frame;
    return text;
}

std::vector<std::string> foldersOfRun(const RunSnapshot& snapshot)
{
    if (snapshot.mode == 1)
        return {snapshot.currentDir};
    std::vector<std::string> labels;
    for (const FolderJob& folder : snapshot.folders)
        labels.push_back(folder.label);
    return labels;
}

const FolderJob& folderOf(const RunSnapshot& snapshot, const std::string& label)
{
    for (const FolderJob& folder : snapshot.folders)
        if (folder.label == label)
            return folder;
    throw KeyError("'" + label + "'");
}

// The sheet canvas of the run: the entry's template stretched to the canvas, or plain grey 220.
cv::Mat sheetBackground(const sizes::outPutSizeClass& entry, int dpi)
{
    const cv::Size canvas(render::lengthInPixels(entry.w, dpi), render::lengthInPixels(entry.h, dpi));
    if (!entry.imgFilePath || entry.imgFilePath->empty())
        return cv::Mat(canvas, CV_8UC3, cv::Scalar::all(220));
    cv::Mat background;
    cv::resize(render::my_imread(*entry.imgFilePath).image, background, canvas, 0, 0, cv::INTER_AREA);
    return background;
}

SheetSetup prepareSheets(const RunSnapshot& snapshot)
{
    SheetSetup setup;
    setup.dpiVal = dpiValue(snapshot.dpiText);
    setup.fileDpi = fileDpi(snapshot.dpiText);
    setup.numPerPerson = copiesPerPerson(snapshot.photoNumText);
    if (!snapshot.tboxinfo) {
        say("NO WAY");
        throw sizes::OutputEntryMissing(snapshot.outputName);
    }
    setup.tboxinfo = snapshot.tboxinfo.get();
    if (setup.tboxinfo->plist.empty())
        throw ValueError("the output entry \"" + snapshot.outputName + "\" has no slot");
    checkPicturesFit(*setup.tboxinfo, setup.dpiVal);
    setup.orgBgImg = sheetBackground(*setup.tboxinfo, setup.dpiVal);
    return setup;
}

WorkListBranch requiredBranch(const WorkListBranch& branch, const char* what)
{
    if (!branch)
        throw Error(std::string(what) + " is not available");
    return branch;
}

bool isPlaceOnly(const RunSnapshot& snapshot)
{
    return snapshot.placeOnlyChecked && !snapshot.kihon;
}

bool readsPlates(const RunSnapshot& snapshot)
{
    return snapshot.qrSelectText == "QR有り";
}

// Exactly one branch fills the folder's work list.
WorkList fillWorkList(FolderRun& run)
{
    const RunSnapshot& snapshot = run.snapshot;
    if (isPlaceOnly(snapshot))
        return placeOnlyWorkList(run.folder, snapshot.mode, snapshot.page);
    run.selection = decodeSelection(snapshot.aiSelectText);
    if (readsPlates(snapshot)) {
        run.isQR = true;
        return requiredBranch(run.services.plateBranch, "the name-plate search")(run);
    }
    if (run.selection)
        return requiredBranch(run.services.groupingBranch, "the person grouping")(run);
    return plainWorkList(run.folder, snapshot.mode, snapshot.kihon, snapshot.page);
}

fs::path outputRoot(const RunSnapshot& snapshot, const FolderJob& folder)
{
    if (!snapshot.outputToChosenRoot)
        return folder.dirPath;
    // An empty choice would put the output folders at the top of the file system.
    if (snapshot.chosenRoot.empty())
        throw OutputFolderError("no output folder has been chosen");
    return snapshot.chosenRoot;
}

// What killed runs left in the run folders of the places this run writes into.
void sweepOutputRoots(const RunSnapshot& snapshot, const std::vector<std::string>& labels)
{
    std::set<fs::path> roots;
    for (const std::string& label : labels) {
        const FolderJob& folder = folderOf(snapshot, label);
        roots.insert(snapshot.outputToChosenRoot ? fs::path(snapshot.chosenRoot) : fs::path(folder.dirPath));
    }
    for (const fs::path& root : roots)
        if (!root.empty())
            sweepStaleRunFolders(root, kNoFaceFolderName);
}

// What a run that ends early has done and holds.
struct RunCourse {
    WorkingFolder working;
    int photographsCut = 0;
};

void runFolders(const RunSnapshot& snapshot, const RunServices& services, RunChannel& channel, RunCourse& course)
{
    const std::vector<std::string> labels = foldersOfRun(snapshot);
    channel.start(snapshot.mode, labels);
    RunServices checked = services;
    if (!checked.models)
        if (const auto refusal = runStartRefusal(snapshot, checked))
            throw RunModelRefusal(*refusal);
    const std::string timestamp = japanTimestamp(services.now ? services.now() : std::chrono::system_clock::now());
    const SheetSetup setup = prepareSheets(snapshot);
    course.working = WorkingFolder::make(snapshot.tmpPath);
    sweepOutputRoots(snapshot, labels);

    for (std::size_t n = 0; n < labels.size(); ++n) {
        const FolderJob& folder = folderOf(snapshot, labels[n]);
        FolderRun run{snapshot, checked, channel, folder,
                      folderPrefix(static_cast<int>(n + 1), static_cast<int>(labels.size())), course.working.path(),
                      {}, false};
        course.working.empty();
        const fs::path root = outputRoot(snapshot, folder);
        const std::string outputName = createOutputFolder(
            root, outputFolderName(folder.dirPath, snapshot.outputName, snapshot.textSetting, timestamp));
        channel.noteOutputFolder(folder.label, root.string(), outputName);

        WorkList list = fillWorkList(run);
        cutWorkList(run, std::move(list), setup, root / outputName, course.photographsCut);
    }
}

}  // namespace

std::optional<std::string> runStartRefusal(const RunSnapshot& snapshot, RunServices& services)
{
    // Every slot would fail on it: said before any folder is made.
    if (snapshot.background.replaceBackground && snapshot.background.background.image.empty())
        return std::string(kNoBackgroundRefusal);
    if (isPlaceOnly(snapshot)) {
        services.models = std::make_shared<const RunModels>();  // it neither reads plates nor chooses
        return std::nullopt;
    }
    try {
        // The selection's crops are cut with the background replaced too.
        const bool matting = snapshot.background.replaceBackground || decodeSelection(snapshot.aiSelectText).has_value();
        services.models = loadRunModels(snapshot.aiSelectText, readsPlates(snapshot),
                                        {services.modelsFolder, services.plateDetectors, services.scoringModels.get(),
                                         services.loadFaceModels, matting});
    } catch (const RunModelRefusal& refusal) {
        return refusal.what();
    }
    return std::nullopt;
}

void cutDo(const RunSnapshot& snapshot, const RunServices& services, RunChannel& channel)
{
    say("cutDo " + std::to_string(snapshot.mode));
    RunCourse course;
    std::optional<RunFailure> failure;
    int stoppedAt = 0;
    try {
        runFolders(snapshot, services, channel, course);
    } catch (const RunStopped& stop) {
        say("STOP CUT _" + std::to_string(stop.point) + "_");
        stoppedAt = stop.point;
    } catch (const OutputFolderError& error) {
        failure = RunFailure{"mkdir false", tracebackOf(error), error.what()};
    } catch (const SheetSizeRefusal& refusal) {
        // The operator's choice, not the program, is at fault: where it was found says nothing more.
        failure = RunFailure{kRefusalKind, refusal.what(), refusal.what()};
    } catch (const UnreadablePhoto& photo) {
        // The photograph, not the program, is at fault: the log keeps the reader's reason.
        const std::string message = unreadablePhotoMessage(photo, course.photographsCut);
        failure = RunFailure{kRefusalKind, message + "\n" + photo.reason(), message};
    } catch (const RunModelRefusal& refusal) {
        // The run-start check, when the caller left it to the run: nothing was cut.
        failure = RunFailure{kRefusalKind, refusal.what(), refusal.what()};
    } catch (const std::exception& error) {
        // A model file that fails at a photograph (an answer no cut can be made from) is the file's
        // fault, not the program's: the run ends at it with the model box, keeping what it wrote.
        if (const auto model = modelFailureOf(error)) {
            const std::string message = stoppedRunModelMessage(*model, course.photographsCut);
            failure = RunFailure{kRefusalKind, message + "\n" + error.what(), message};
        } else {
            failure = RunFailure{"Unknown Error", tracebackOf(error), error.what()};
        }
    } catch (...) {
        failure = RunFailure{"Unknown Error", "unknown failure", "unknown failure"};
    }
    course.working.remove();
    channel.finish(std::move(failure), stoppedAt);
}

PhotoLoader faceFinderLoader(std::shared_ptr<face::FaceFinder> finder, face::LoaderOptions options)
{
    return [finder = std::move(finder), options = std::move(options)](const FolderJob& folder,
                                                                      const std::string& file) {
        // The phases go through a folder in its order: the next photograph is decoded meanwhile.
        const auto at = std::find(folder.files.begin(), folder.files.end(), file);
        if (at != folder.files.end() && at + 1 != folder.files.end()) finder->readAhead(folder.dirPath + "/" + *(at + 1));
        return face::loadTrimingOrgImg(*finder, options, file, folder.label);
    };
}

BatchRunner::BatchRunner(RunSnapshot snapshot, RunServices services)
    : snapshot_(std::move(snapshot)), services_(std::move(services))
{
    thread_ = std::thread([this] {
        cutDo(snapshot_, services_, channel_);
        // The photographs decoded ahead and never taken are dropped, and the hundreds of megabytes the
        // run's threads freed across their arenas go back to the system, which the allocator would
        // otherwise keep for the idle program. The run has reported its end: nobody waits for this.
        if (services_.runEnded)
            services_.runEnded();
        malloc_trim(0);
    });
}

BatchRunner::~BatchRunner()
{
    channel_.requestCancel();
    join();
}

void BatchRunner::join()
{
    if (thread_.joinable())
        thread_.join();
}

}  // namespace kadrello::batch
