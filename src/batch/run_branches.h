#pragma once
// The two branches that fill a folder's work list from what its photographs show: the name-plate
// branch (every photograph named after the plate read in it, or after its file) and, without plates
// but with a selection, the grouping by person; either keeps only the best photographs of each person
// when a selection is chosen. And the services of a run of the program, which connect them with face
// finding, the QR reader and the models folder.
#include <filesystem>
#include <functional>
#include <memory>

#include "batch/folder_run.h"
#include "batch/grouping_persons.h"
#include "face/face_finder.h"
#include "face/randomness.h"
#include "plates/plate_finder.h"
#include "plates/qr_reader.h"

namespace kadrello::plates {
class ScoringModels;
}

namespace kadrello::batch {

// What the branches use besides the photograph loader. The reader and the detectors are shared by the
// threads of the plate search.
struct BranchTools {
    std::shared_ptr<const plates::QrReader> qrReader;
    // The plate and paper detectors; asked for when a plate branch starts.
    std::function<std::shared_ptr<const plates::PlateDetectors>()> plateDetectors;
    // The landmarker and the eye model of the choice, kept from folder to folder.
    std::shared_ptr<plates::ScoringModels> scoringModels;
    face::Uniform01 uniform = face::processUniform;  // the plate search's distortions
    MemberOrder memberOrder = randomMemberOrder();    // the grouping's comparisons
};

// The plate branch of a folder: the photographs of the run are loaded and searched for their plate on
// several threads, ahead of the naming, which takes them in the photographs' order so that names and
// numbers are those of a one-thread run. Stop point 1 before each photograph. With a selection, each
// photograph's selection crop goes into the working folder under its work name, and the choice follows.
WorkList plateBranch(FolderRun& run, const BranchTools& tools);

// Without plates and with a selection: every photograph of the folder grouped by person, the personal
// files, and the choice of each person's best photographs.
WorkList groupingBranch(FolderRun& run, const BranchTools& tools);

// Plugs both branches into `services`.
void connectBranches(RunServices& services, BranchTools tools);

// The services of a run of the program: face finding's loader for the folders of `options`, zxing's
// reader, the plate detectors and the scoring models of the program's models folder.
RunServices programRunServices(std::shared_ptr<face::FaceFinder> finder, face::LoaderOptions options);

}  // namespace kadrello::batch
