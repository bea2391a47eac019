// A studio's model files of the face finding through a whole run of the program, from the check before
// it to the sheets: for each file whose answers the geometry cannot use, what the operator gets. None
// ends the run as an unexpected error (which offers an error report), none writes a wrong sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/batch_worker.h"
#include "batch/run_branches.h"
#include "core/resource_folder.h"
#include "face/face_models.h"
#include "face/mesh_landmarks.h"
#include "ml/person_segmenter.h"
#include "ml/portrait_matting.h"
#include "ml/support/matting_models.h"
#include "ml/support/tiny_tflite.h"
#include "sizes/size_records.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

namespace fs = std::filesystem;
using namespace batch;

const char* const kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const cv::Scalar kBackdrop(40, 160, 220);  // BGR of the replacement background

// What the operator gets.
enum class Outcome {
    refusedAtStart,   // the model box before any folder is made; nothing is reported
    endedAtPhoto,     // the model box naming the file, the photographs written before it counted
    noFace,           // the photograph joins those without a face, the run goes on
    sheetWithPerson,  // the sheet is written, the person on it
};

struct StudioFile {
    const char* name;
    const char* installedAs;  // in the models folder
    const char* data;         // in tests/data, or empty when `made` makes it
    bool replaceBackground;
    Outcome outcome;
    const char* reason;  // in the box's brackets; "" for none
    std::string (*made)() = nullptr;
};

// A segmenter of the right input whose mask has two channels, as a two-class model gives one.
std::string twoChannelSegmenter()
{
    TinyTflite m;
    const int image = m.tensor("image", {1, 64, 64, 3});
    const int weights = m.floatConstant("w", {2, 1, 1, 3}, {1, 0, 0, 0, 1, 0});
    const int mask = m.tensor("mask", {1, 64, 64, 2});
    m.addOperator(op::Conv2d, {image, weights, -1}, {mask}, {1, {{1, OptionField::Int, 1}, {2, OptionField::Int, 1}}});
    m.setInputs({image});
    m.setOutputs({mask});
    const std::vector<uint8_t> bytes = m.bytes();
    return std::string(bytes.begin(), bytes.end());
}

std::string channelLastInputMatting()
{
    const std::vector<uint8_t> bytes = channelLastInputMattingModel();
    return std::string(bytes.begin(), bytes.end());
}

void PrintTo(const StudioFile& file, std::ostream* out) { *out << file.name; }

// A resource folder of the test's own: the shipped models and the studio's file; the previous folder
// comes back at the end.
class StudioResources {
public:
    StudioResources(const std::string& installedAs, const std::string& bytes) : previous_(resourceFolder())
    {
        fs::create_directories(dir_ / "models");
        for (const char* shipped : {face::kFaceMeshModel, ml::kSelfieSegmenterModel})
            fs::copy_file(resourceFile(std::string("models/") + shipped), dir_ / "models" / shipped);
        writeFile(dir_ / "models" / installedAs, bytes);
        setResourceFolder(dir_.path());
    }
    ~StudioResources() { setResourceFolder(previous_); }

private:
    TempDir dir_;
    fs::path previous_;
};

struct RunOfOnePortrait {
    std::optional<std::string> refusal;  // of the check before the run
    RunState state;
    fs::path folder;
};

RunSnapshot portraitSnapshot(const fs::path& folder, bool replaceBackground)
{
    RunSnapshot snapshot;
    snapshot.folders = {{"class", folder.string(), {"astronaut.jpg"}, 0}};
    snapshot.currentDir = "class";
    snapshot.tboxinfo = sizes::makeSinglePhotoEntry(std::make_shared<sizes::photoSizeClass>("3x4", 3.0, 4.0, 1.0, 0, 0),
                                                    {1.5, 2.0});
    snapshot.outputName = "3x4";
    auto store = std::make_shared<AdjustmentStore>();
    (*store)["class"]["astronaut.jpg"]["3x4"] = {};
    snapshot.adjustments = store;
    snapshot.tmpPath = (folder.parent_path() / "tmp").string();
    snapshot.threads = 1;
    snapshot.background.replaceBackground = replaceBackground;
    snapshot.background.background.image = cv::Mat(512, 512, CV_8UC3, kBackdrop);
    snapshot.background.background.strengthText = "ﾆｼﾞﾐ除去無";
    return snapshot;
}

// The program's run over one portrait, its check before it included, as the window starts one.
RunOfOnePortrait runOverThePortrait(const TempDir& dir, bool replaceBackground)
{
    RunOfOnePortrait result;
    result.folder = dir / "class";
    fs::create_directories(result.folder);
    cv::imwrite((result.folder / "astronaut.jpg").string(), cv::imread(kPortrait));
    face::LoaderOptions loader;
    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    (*folders)["class"] = face::FolderEntry{result.folder.string(), {"astronaut.jpg"}, 0};
    loader.folders = folders;
    loader.currentDir = "class";
    auto finder = std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());
    RunServices services = programRunServices(finder, loader);
    const RunSnapshot snapshot = portraitSnapshot(result.folder, replaceBackground);
    result.refusal = runStartRefusal(snapshot, services);
    if (result.refusal)
        return result;
    RunChannel channel;
    cutDo(snapshot, services, channel);
    result.state = channel.state();
    return result;
}

// The share of the slot's pixels that are the replacement background's colour.
double backdropShare(const cv::Mat& slot)
{
    cv::Mat near;
    cv::inRange(slot, kBackdrop - cv::Scalar::all(12), kBackdrop + cv::Scalar::all(12), near);
    return double(cv::countNonZero(near)) / double(slot.total());
}

std::string modelBoxStart(const char* file) { return std::string("モデルファイル「") + file + "」は使えません（"; }

class StudioFaceModel : public ::testing::TestWithParam<StudioFile> {};

TEST_P(StudioFaceModel, TheOperatorGetsTheModelBoxOrAFacelessPhotographNeverAnUnexpectedError)
{
    if (!fs::exists(kPortrait))
        GTEST_SKIP() << "python3-skimage is not installed";
    const StudioFile& file = GetParam();
    const StudioResources resources(file.installedAs, file.made ? file.made() : readFile(dataFile(file.data)));
    const TempDir dir;
    const RunOfOnePortrait run = runOverThePortrait(dir, file.replaceBackground);

    if (file.outcome == Outcome::refusedAtStart) {
        ASSERT_TRUE(run.refusal) << "the run started";
        EXPECT_EQ(run.refusal->rfind(modelBoxStart(file.installedAs), 0), 0u) << *run.refusal;
        EXPECT_NE(run.refusal->find(file.reason), std::string::npos) << *run.refusal;
        EXPECT_EQ(std::distance(fs::directory_iterator(run.folder), fs::directory_iterator()), 1) << "a folder was made";
        return;
    }
    ASSERT_FALSE(run.refusal) << *run.refusal;
    const RunState& state = run.state;
    if (file.outcome == Outcome::endedAtPhoto) {
        ASSERT_TRUE(state.failure);
        EXPECT_EQ(state.failure->kind, kRefusalKind) << "an error report would be offered";
        EXPECT_EQ(state.failure->message.rfind(modelBoxStart(file.installedAs), 0), 0u) << state.failure->message;
        EXPECT_NE(state.failure->message.find(file.reason), std::string::npos) << state.failure->message;
        EXPECT_NE(state.failure->message.find("それまでに0枚を切り抜きました"), std::string::npos) << state.failure->message;
        return;
    }
    ASSERT_FALSE(state.failure) << state.failure->kind << ": " << state.failure->message;
    const fs::path sheet = run.folder / state.savedDir.at("class") / "astronaut.jpg";
    if (file.outcome == Outcome::noFace) {
        EXPECT_EQ(state.nofaceFiles.at("class"), std::vector<std::string>{"astronaut.jpg"});
        EXPECT_FALSE(fs::exists(sheet));
        return;
    }
    EXPECT_EQ(state.nofaceFiles.count("class"), 0u);
    const cv::Mat slot = cv::imread(sheet.string());
    ASSERT_FALSE(slot.empty()) << sheet;
    // The person fills most of a passport slot; a matte read wrongly left nothing but the backdrop.
    EXPECT_LT(backdropShare(slot), 0.6);
}

INSTANTIATE_TEST_SUITE_P(
    Files, StudioFaceModel,
    ::testing::Values(
        // Refused by the file check and by the trial: the box before the first photograph.
        StudioFile{"predictor_ten_box_widths_across", face::kFramePredictorFile, "face/predictor-frame-ten-box-widths-across.dat",
                   false, Outcome::refusedAtStart, "ファイルが壊れているか、読み込めません"},
        StudioFile{"landmarks_pooling_kernel_65536", face::kFaceMeshModel, "ml/avgpool-kernel-65536.tflite", false,
                   Outcome::refusedAtStart, ""},
        StudioFile{"segmenter_zero_channel_input", ml::kSelfieSegmenterModel, "ml/segmenter-zero-channel-input.tflite", false,
                   Outcome::refusedAtStart, ""},
        // Its trial's frame on the test face is a speck, or its corners run the other way round.
        StudioFile{"predictor_frame_subpixel", face::kFramePredictorFile, "face/predictor-frame-subpixel.dat", false,
                   Outcome::refusedAtStart, "試しに動かすと頭の枠が切り抜きに使えない形になります"},
        StudioFile{"predictor_frame_half_turn_order", face::kFramePredictorFile, "face/predictor-frame-half-turn-order.dat",
                   false, Outcome::refusedAtStart, "試しに動かすと頭の枠が切り抜きに使えない形になります"},
        // Contracts of the roles.
        StudioFile{"landmarks_input_192_by_160", face::kFaceMeshModel, "ml/face-landmark-input-192x160.tflite", false,
                   Outcome::refusedAtStart, "入力が 1×S×S×3 の正方形の画像ひとつ ではなく 1×192×160×3 です"},
        StudioFile{"segmenter_mask_of_two_channels", ml::kSelfieSegmenterModel, "", false, Outcome::refusedAtStart,
                   "最初の出力が 1×H×W×1 のマスク ではなく 1×64×64×2 です", twoChannelSegmenter},
        // A run that replaces backgrounds has its matting model checked before it, not at its first photograph.
        StudioFile{"matting_input_channel_last", ml::kMattingModel, "", true, Outcome::refusedAtStart,
                   "入力が 1×3×512×512 の画像ひとつ ではなく 1×512×512×3 です", channelLastInputMatting},
        StudioFile{"matte_channel_first", ml::kMattingModel, "ml/matting-channel-first-1x1x64x64.tflite", true,
                   Outcome::sheetWithPerson, ""},
        // Answers refused at use.
        StudioFile{"matte_with_a_nan_cell", ml::kMattingModel, "ml/matting-one-nan-cell.tflite", true, Outcome::endedAtPhoto,
                   ml::kNotANumberReason}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kadrello::test
