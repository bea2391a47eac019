// Whole runs through the plate branch and the grouping branch: QR plates printed on Debian portraits
// name the sheets (numbered when repeated, the file's own name without a plate), a selection keeps the
// best photographs with tiny models of the makers' shapes, missing model files refuse the run, and a
// cancel during the plate search leaves nothing half written.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/ahead_preparer.h"
#include "batch/batch_worker.h"
#include "batch/choice_models.h"
#include "batch/choice_run.h"
#include "batch/grouping_descriptor.h"
#include "batch/run_branches.h"
#include "batch/support/working_folders.h"
#include "batch/support/grouping_models.h"
#include "ml/tflite_model.h"
#include "plate_scenes.h"
#include "plates/scoring_pair.h"
#include "render/decode_budget.h"
#include "plates/support/scoring_test_models.h"
#include "render/image_io.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

namespace fs = std::filesystem;
using namespace batch;
using Names = std::vector<std::string>;

// A photograph of the fixture: a portrait, its brightness (the choice's tiny models prefer the
// brighter crop), and the plate printed on it ("" for none).
struct FixturePhoto {
    std::string file;
    std::string portrait;
    double brightness;
    std::string plate;
    bool belowTheFaceOnly = false;  // the brightness changes only the part below the face
};

// Three photographs of 山田 太郎 from dark to bright, one of 佐藤, one without a plate, one without a face.
const std::vector<FixturePhoto> kPlatePhotos = {
    {"p01.jpg", "astronaut", 0.6, "山田 太郎"},    {"p02.jpg", "2009_004587", 1.0, "佐藤"},
    {"p03.jpg", "astronaut", 0.8, "山田 太郎"},    {"IMG_0004.JPG", "2008_001322", 1.0, ""},
    {"p05_noface.jpg", "astronaut", 1.0, ""},     {"p06.jpg", "astronaut", 1.0, "山田 太郎"},
};

cv::Mat fixtureImage(const FixturePhoto& photo)
{
    cv::Mat image = plates::test::portrait(photo.portrait, 640).value();
    cv::Mat part = photo.belowTheFaceOnly ? image.rowRange(image.rows * 2 / 3, image.rows) : image;
    part.convertTo(part, -1, photo.brightness);
    if (photo.plate.empty())
        return image;
    const cv::Mat card = plates::test::plateCard(plates::test::qrCode(plates::test::platePayload(photo.plate), 4), 12);
    return plates::test::layCard(image, card, {image.cols * 0.5, image.rows * 0.8}, 0);
}

bool portraitsInstalled()
{
    return plates::test::portrait("astronaut", 64) && plates::test::portrait("2009_004587", 64) &&
           plates::test::portrait("2008_001322", 64);
}

// A folder of photographs and the run's snapshot over it, with a basic size of 3 × 4 cm.
class RunFixture {
public:
    explicit RunFixture(const std::vector<FixturePhoto>& photos)
    {
        fs::create_directories(folder());
        fs::create_directories(models());
        FolderJob job{"class", folder().string(), {}, 0};
        auto store = std::make_shared<AdjustmentStore>();
        for (const FixturePhoto& photo : photos) {
            cv::imwrite((folder() / photo.file).string(), fixtureImage(photo));
            job.files.push_back(photo.file);
            (*store)["class"][photo.file]["3x4"] = PhotoParam{};
            (*store)["class"][photo.file][sizes::kBuiltinSizeName] = PhotoParam{};
        }
        snapshot.folders = {job};
        snapshot.currentDir = "class";
        snapshot.outputName = "3x4";
        snapshot.tboxinfo = sizes::makeSinglePhotoEntry(
            std::make_shared<sizes::photoSizeClass>("3x4", 3.0, 4.0, 1.0, 0, 0), {1.5, 2.0});
        snapshot.builtinEntry = sizes::makeSinglePhotoEntry(sizes::makeBuiltinPhotoSize(), {1.5, 2.0});
        snapshot.adjustments = store;
        snapshot.tmpPath = (dir_ / "tmp").string();
        snapshot.qrSelectText = "QR有り";
        snapshot.threads = 4;
    }

    fs::path folder() const { return dir_ / "class"; }
    fs::path models() const { return dir_ / "models"; }
    fs::path root() const { return dir_.path(); }

    RunSnapshot snapshot;

private:
    TempDir dir_;
};

// The loader of face finding stands in with a fixed placement (the head frame fills the photograph's
// height, centred) and a face box in the middle; names with "noface" have no face.
face::LoadedPhoto fakeLoad(const FolderJob& folder, const std::string& file)
{
    face::LoadedPhoto photo;
    photo.fileName = file;
    render::ImageFile read = render::my_imread(fs::path(folder.dirPath) / file);
    photo.iccProfile = std::make_shared<const render::ColourRecord>(read.colour);
    photo.noresizeImg = face::FullImage(read.image, 0, 0.0);
    photo.originalImg = read.image;
    if (file.find("noface") != std::string::npos) {
        photo.outcome = face::LoadOutcome::NoFace;
        return photo;
    }
    photo.outcome = face::LoadOutcome::Loaded;
    photo.resizedImg = read.image;
    photo.rect = dlib::rectangle(read.image.cols / 3, read.image.rows / 4, read.image.cols * 2 / 3, read.image.rows / 2);
    photo.cuttingInfo = CuttingInfo{read.image.cols / 2, read.image.rows / 2, 0, 800.0 / read.image.rows};
    return photo;
}

// The landmarker finds the same face everywhere; the eye model gives every crop 1; the pair model gives
// each side the mean grey of its half of the pair image: the brightest crop of a person is the best.
std::shared_ptr<plates::ScoringModels> tinyScoringModels(const fs::path& models)
{
    struct AnyFace final : plates::ScoringLandmarker {
        std::optional<std::vector<float>> landmarks(const cv::Mat&) const override
        {
            return std::vector<float>(plates::kLandmarkValues, 0.5f);
        }
    };
    return std::make_shared<plates::ScoringModels>(
        [] { return std::make_shared<AnyFace>(); },
        [models] { return std::shared_ptr<ml::TfliteModel>(ml::TfliteModel::fromFile(models / plates::kEyeModelFile)); });
}

void writeSelectionModels(const fs::path& models)
{
    std::vector<float> halves(2 * 512 * 512, 0.0f);
    for (int row = 0; row < 512; ++row)
        for (int col = 0; col < 512; ++col)
            halves[(col < 256 ? 0 : 512 * 512) + row * 512 + col] = 1.0f / (256 * 512);
    const std::vector<uint8_t> pair = scoringModelBytes(512, 512, 2 * plates::kLandmarkValues, halves,
                                                        std::vector<float>(2 * 2 * plates::kLandmarkValues, 0.0f), {0, 0});
    const std::vector<uint8_t> eye =
        scoringModelBytes(256, 256, plates::kLandmarkValues, std::vector<float>(2 * 256 * 256, 0.0f),
                          std::vector<float>(2 * plates::kLandmarkValues, 0.0f), {0, 1});
    for (const char* name : {kIdentityModelFile, kSmileModelFile})
        writeFile(models / name, std::string(pair.begin(), pair.end()));
    writeFile(models / plates::kEyeModelFile, std::string(eye.begin(), eye.end()));
    writeGroupingModels(models);
}

RunServices services(const fs::path& models)
{
    RunServices s;
    s.loadPhoto = fakeLoad;
    s.modelsFolder = models;
    BranchTools tools;
    tools.qrReader = std::make_shared<const plates::ZxingQrReader>();
    tools.plateDetectors = [models] {
        return std::make_shared<const plates::PlateDetectors>(plates::loadPlateDetectors(models));
    };
    tools.scoringModels = tinyScoringModels(models);
    tools.memberOrder = [](std::vector<size_t>&) {};
    connectBranches(s, std::move(tools));
    return s;
}

RunState run(const RunSnapshot& snapshot, const RunServices& runServices)
{
    RunChannel channel;
    StdoutCapture quiet;
    cutDo(snapshot, runServices, channel);
    quiet.finish();
    return channel.state();
}

// The sheets written for the folder, by file name.
std::map<std::string, cv::Mat> sheetsOf(const RunFixture& fixture, const RunState& state)
{
    std::map<std::string, cv::Mat> sheets;
    const fs::path out = fixture.folder() / state.savedDir.at("class");
    for (const auto& entry : fs::directory_iterator(out))
        sheets[entry.path().filename().string()] = cv::imread(entry.path().string());
    return sheets;
}

Names namesOf(const std::map<std::string, cv::Mat>& sheets)
{
    Names names;
    for (const auto& [name, sheet] : sheets)
        names.push_back(name);
    return names;
}

double meanGrey(const cv::Mat& image)
{
    const cv::Scalar mean = cv::mean(image);
    return (mean[0] + mean[1] + mean[2]) / 3;
}

TEST(PlateRun, SheetsAreNamedAfterThePlatesInThePhotographsOrder)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture(kPlatePhotos);
    // No model file at all: a run without a selection needs none.
    const RunState state = run(fixture.snapshot, services(fixture.models()));
    ASSERT_TRUE(state.ended);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    EXPECT_EQ(state.nofaceFiles.at("class"), Names{"p05_noface.jpg"});

    const auto sheets = sheetsOf(fixture, state);
    EXPECT_EQ(namesOf(sheets), (Names{"IMG_0004.jpg", "佐藤.jpg", "山田 太郎(1).jpg", "山田 太郎(2).jpg",
                                      "山田 太郎(3).jpg"}));
    // The numbers follow the photographs' order, searched on four threads: dark p01, then p03, then p06.
    ASSERT_EQ(sheets.size(), 5u);
    EXPECT_LT(meanGrey(sheets.at("山田 太郎(1).jpg")) + 10, meanGrey(sheets.at("山田 太郎(2).jpg")));
    EXPECT_LT(meanGrey(sheets.at("山田 太郎(2).jpg")) + 10, meanGrey(sheets.at("山田 太郎(3).jpg")));
    EXPECT_TRUE(workingFoldersIn(fixture.root() / "tmp").empty());
}

TEST(PlateRun, APhotographOnScreenIsTheOnlyOneSearched)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture(kPlatePhotos);
    fixture.snapshot.mode = 1;
    fixture.snapshot.folders[0].showFileNo = 2;  // p03
    fixture.snapshot.threads = 1;
    RunChannel channel;
    RunServices runServices = services(fixture.models());
    Names loads;
    runServices.loadPhoto = [&](const FolderJob& folder, const std::string& file) {
        loads.push_back(file + ": " + channel.state().progress);
        return fakeLoad(folder, file);
    };
    StdoutCapture quiet;
    cutDo(fixture.snapshot, runServices, channel);
    quiet.finish();
    const RunState state = channel.state();
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    // The search's load, then the cutting phase's.
    EXPECT_EQ(loads, (Names{"p03.jpg: QR読み取り中 1/1枚", "p03.jpg: 切り取り処理中 1人目/1人"}));
    EXPECT_EQ(namesOf(sheetsOf(fixture, state)), Names{"山田 太郎.jpg"});
}

TEST(PlateRun, TheProgramsServicesReadAPlateThroughFaceFinding)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture({{"astronaut.jpg", "astronaut", 1.0, "山田 太郎"}});
    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    (*folders)["class"] = face::FolderEntry{fixture.folder().string(), {"astronaut.jpg"}, 0};
    face::LoaderOptions loader;
    loader.folders = folders;
    loader.currentDir = "class";
    auto finder = std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());
    const RunState state = run(fixture.snapshot, programRunServices(finder, loader));
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    EXPECT_EQ(namesOf(sheetsOf(fixture, state)), Names{"山田 太郎.jpg"});
}

// A photograph decoded ahead for a load the run never made (another thread had it already) must not
// stay in memory once the run is over: with 24-megapixel photographs each one is 70 MB.
TEST(PlateRun, TheEndOfARunDropsWhatWasDecodedAheadAndNeverTaken)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture({{"astronaut.jpg", "astronaut", 1.0, "山田 太郎"}, {"spare.jpg", "astronaut", 1.0, ""}});
    fixture.snapshot.folders[0].files = {"astronaut.jpg"};  // the spare one is only decoded ahead
    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    (*folders)["class"] = face::FolderEntry{fixture.folder().string(), {"astronaut.jpg"}, 0};
    face::LoaderOptions loader;
    loader.folders = folders;
    loader.currentDir = "class";
    auto decoded = std::make_shared<std::map<std::string, cv::Mat>>();  // one hold of each decode
    const face::PhotoReader fileReader = face::photoFileReader();
    auto finder = std::make_shared<face::FaceFinder>(
        face::applicationModelFactories(), [decoded, fileReader](const fs::path& file) {
            face::PhotoRead read = fileReader(file);
            (*decoded)[file.filename().string()] = read.image;
            return read;
        });
    finder->readAhead((fixture.folder() / "spare.jpg").string());
    {
        StdoutCapture quiet;
        BatchRunner runner(fixture.snapshot, programRunServices(finder, loader));
        runner.join();
        quiet.finish();
        ASSERT_FALSE(runner.channel().state().failure);
    }
    ASSERT_EQ(decoded->count("spare.jpg"), 1u);
    EXPECT_EQ(decoded->at("spare.jpg").u->refcount, 1) << "the read-ahead still holds the photograph";
}

TEST(PlateRun, ASelectionKeepsTheBestPhotographsOfEachPlate)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture(kPlatePhotos);
    writeSelectionModels(fixture.models());
    const RunState plain = run(fixture.snapshot, services(fixture.models()));
    ASSERT_FALSE(plain.failure) << plain.failure->traceback;
    const auto plainSheets = sheetsOf(fixture, plain);

    struct Case {
        const char* selection;
        std::map<std::string, std::string> expected;  // sheet → the sheet of the plain run it shows
    };
    const Case cases[] = {
        {"AI証明(1枚)",
         {{"IMG_0004.jpg", "IMG_0004.jpg"}, {"佐藤.jpg", "佐藤.jpg"}, {"山田 太郎.jpg", "山田 太郎(3).jpg"}}},
        {"AI笑顔(2枚)",
         {{"IMG_0004.jpg", "IMG_0004.jpg"},
          {"佐藤.jpg", "佐藤.jpg"},
          {"山田 太郎(1).jpg", "山田 太郎(3).jpg"},
          {"山田 太郎(2).jpg", "山田 太郎(2).jpg"}}},
    };
    for (const Case& c : cases) {
        RunSnapshot snapshot = fixture.snapshot;
        snapshot.aiSelectText = c.selection;
        snapshot.outputToChosenRoot = true;
        snapshot.chosenRoot = (fixture.root() / c.selection).string();
        const RunState state = run(snapshot, services(fixture.models()));
        ASSERT_FALSE(state.failure) << c.selection << ": " << state.failure->traceback;
        std::map<std::string, cv::Mat> sheets;
        for (const auto& entry : fs::directory_iterator(fs::path(snapshot.chosenRoot) / state.savedDir.at("class")))
            sheets[entry.path().filename().string()] = cv::imread(entry.path().string());
        ASSERT_EQ(sheets.size(), c.expected.size()) << c.selection;
        for (const auto& [name, plainName] : c.expected) {
            ASSERT_TRUE(sheets.count(name)) << c.selection << ": " << name;
            EXPECT_LE(cv::norm(sheets.at(name), plainSheets.at(plainName), cv::NORM_INF), 2) << c.selection << ": " << name;
        }
        EXPECT_TRUE(workingFoldersIn(fixture.root() / "tmp").empty()) << c.selection;
    }
}

TEST(GroupingRun, EachPersonKeepsItsBestPhotographsUnderTheirFileNames)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    // One person in three photographs that differ below the face, a photograph without a face, and
    // another person.
    RunFixture fixture({{"g1.jpg", "astronaut", 0.6, "", true},
                        {"g2.jpg", "astronaut", 1.0, "", true},
                        {"g3_noface.jpg", "astronaut", 1.0, ""},
                        {"g4.jpg", "astronaut", 0.8, "", true},
                        {"g5.jpg", "2009_004587", 1.0, ""}});
    writeSelectionModels(fixture.models());
    fixture.snapshot.qrSelectText = "QR無し";
    fixture.snapshot.aiSelectText = "AI笑顔(2枚)";
    const RunState state = run(fixture.snapshot, services(fixture.models()));
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    EXPECT_EQ(state.nofaceFiles.at("class"), Names{"g3_noface.jpg"});
    // The first person's two brightest and the other person's one; the grouping's sheets carry their
    // photographs' names.
    EXPECT_EQ(namesOf(sheetsOf(fixture, state)), (Names{"g2.jpg", "g4.jpg", "g5.jpg"}));
}

// A photograph that cannot be read ends the plate search and the grouping, where every photograph is
// read before any is cut, as a refusal naming it with nothing cut.
TEST(BranchRun, AnUnreadablePhotographRefusesTheRunBeforeAnythingIsCut)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    for (const char* qr : {"QR有り", "QR無し"}) {
        RunFixture fixture(kPlatePhotos);
        writeSelectionModels(fixture.models());
        writeFile(fixture.folder() / "p03.jpg", "not a photograph");
        fixture.snapshot.qrSelectText = qr;
        fixture.snapshot.aiSelectText = "AI笑顔(2枚)";
        const RunState state = run(fixture.snapshot, services(fixture.models()));
        ASSERT_TRUE(state.failure) << qr;
        EXPECT_EQ(state.failure->kind, kRefusalKind) << qr;
        EXPECT_EQ(state.failure->message, "フォルダ「class」の画像「p03.jpg」を読み込めないため、ここで切り抜きを中止しました"
                                          "（それまでに0枚を切り抜きました）。画像ファイルを確かめてから実行してください。")
            << qr;
        EXPECT_TRUE(sheetsOf(fixture, state).empty()) << qr;
        EXPECT_TRUE(workingFoldersIn(fixture.root() / "tmp").empty()) << qr;
    }
}

// A loader that holds the first load of `first`, once its photograph is decoded, until the load of
// `second` returned well before (or a third photograph is started), noting the photographs started
// meanwhile.
class FirstLoadHeld {
public:
    FirstLoadHeld(std::string first, std::string second) : first_(std::move(first)), second_(std::move(second)) {}

    face::LoadedPhoto load(const FolderJob& folder, const std::string& file)
    {
        std::unique_lock lock(mutex_);
        const bool hold = file == first_ && !held_;
        held_ = held_ || hold;
        holding_ = holding_ || hold;
        if (!hold && holding_)
            started_.insert(file);
        lock.unlock();
        face::LoadedPhoto photo = fakeLoad(folder, file);
        lock.lock();
        if (file == second_ && !secondLoaded_)
            secondLoaded_ = Clock::now();
        const auto giveUp = Clock::now() + std::chrono::seconds(5);
        while (hold && started_.size() < 2 && !secondLongPrepared() && Clock::now() < giveUp) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            lock.lock();
        }
        if (hold)
            holding_ = false;
        return photo;
    }

    std::set<std::string> startedWhileHeld()
    {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool secondLongPrepared() const { return secondLoaded_ && Clock::now() > *secondLoaded_ + std::chrono::milliseconds(400); }

    const std::string first_, second_;
    std::mutex mutex_;
    bool held_ = false, holding_ = false;
    std::set<std::string> started_;
    std::optional<Clock::time_point> secondLoaded_;
};

// A branch's photographs prepared ahead weigh the pictures they keep: the plate search's its selection
// crop, the grouping's its face image and its crop. The decode budget, which bounds them, leaves room
// here for the photograph held first and one more under way, and beside them for less than one
// prepared photograph keeps (yet more than it would keep without its crop): while the first is held,
// one photograph more is started and no further one.
TEST(BranchRun, PhotographsPreparedAheadWeighThePicturesTheyKeep)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    std::vector<FixturePhoto> photos;
    for (int i = 0; i < 4; ++i)
        photos.push_back({"a0" + std::to_string(i) + ".jpg", "astronaut", 1.0, ""});
    RunFixture fixture(photos);
    writeSelectionModels(fixture.models());
    fixture.snapshot.aiSelectText = "AI証明(1枚)";
    // What a decode of these photographs asks for, and what one of them keeps once prepared.
    std::uint64_t decodeBytes = 0, faceBytes = 0, cropBytes = 0;
    {
        const render::DecodeBudgetForTests probe(std::uint64_t{1} << 30);
        const std::string& file = photos[0].file;
        const auto loaded = forGrouping(fakeLoad(fixture.snapshot.folders[0], file),
                                        fixture.snapshot.adjustments->at("class").at(file), *fixture.snapshot.builtinEntry);
        ASSERT_TRUE(loaded);
        decodeBytes = render::latestDecodeBytes();
        faceBytes = pictureBytes(loaded->faceImage);
        cropBytes = pictureBytes(loaded->cropBgr);
    }
    for (const bool plates : {true, false}) {
        SCOPED_TRACE(plates ? "the plate search" : "the grouping");
        RunSnapshot snapshot = fixture.snapshot;
        snapshot.qrSelectText = plates ? "QR有り" : "QR無し";
        const std::uint64_t kept = plates ? cropBytes : faceBytes + cropBytes;
        const std::uint64_t keptWithoutCrop = plates ? 0 : faceBytes;
        // Beside the two under way: less than a third under way too.
        const std::uint64_t beside = std::min(kept, decodeBytes);
        ASSERT_LT(keptWithoutCrop, beside);
        const render::DecodeBudgetForTests budget(2 * decodeBytes + (keptWithoutCrop + beside) / 2);
        FirstLoadHeld loads(photos[0].file, photos[1].file);
        RunServices runServices = services(fixture.models());
        runServices.loadPhoto = [&loads](const FolderJob& folder, const std::string& file) { return loads.load(folder, file); };
        const RunState state = run(snapshot, runServices);
        ASSERT_FALSE(state.failure) << state.failure->traceback;
        EXPECT_EQ(loads.startedWhileHeld(), std::set<std::string>{photos[1].file});
    }
}

TEST(SelectionModels, AMissingFileRefusesTheRunBeforeAnyFolderIsTouched)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture({kPlatePhotos[0]});
    struct Case {
        const char* qr;
        const char* selection;
        bool placeOnly;
        bool withPlates;  // what the message must name: the files of the plate branch or of the grouping
        bool refused;
    };
    const Case cases[] = {
        {"QR有り", "AI証明(1枚)", false, true, true},
        {"QR無し", "AI笑顔(2枚)", false, false, true},
        {"QR有り", "AIセレクト無し", false, true, false},
        {"QR有り", "AI証明(2枚)", true, true, false},  // a place-only run neither reads plates nor chooses
    };
    for (const Case& c : cases) {
        RunSnapshot snapshot = fixture.snapshot;
        snapshot.qrSelectText = c.qr;
        snapshot.aiSelectText = c.selection;
        snapshot.placeOnlyChecked = c.placeOnly;
        snapshot.kihon = !c.placeOnly;
        RunServices checked = services(fixture.models());
        const auto refusal = runStartRefusal(snapshot, checked);
        ASSERT_EQ(refusal.has_value(), c.refused) << c.qr << c.selection;
        if (!c.refused)
            continue;
        EXPECT_EQ(refusal, missingSelectionModelsMessage(c.selection, c.withPlates, fixture.models()));
        // Started all the same, the run is refused with that message, reports nothing and makes no
        // output folder.
        const RunState state = run(snapshot, services(fixture.models()));
        ASSERT_TRUE(state.failure);
        EXPECT_EQ(state.failure->kind, kRefusalKind);
        EXPECT_EQ(state.failure->message, *refusal);
        EXPECT_EQ(state.savedDir.count("class"), 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(fixture.folder()), fs::directory_iterator()), 1);
    }
}

// A pair model that is present but does not take the pair tensors (it is an eye model) refuses the
// run: the window's check names it, and a run started all the same fails with the same words before it
// makes any output folder.
TEST(SelectionModels, AnUnusableFileRefusesTheRunBeforeAnyFolderIsTouched)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    for (const char* qr : {"QR有り", "QR無し"}) {
        RunFixture fixture({kPlatePhotos[0]});
        writeSelectionModels(fixture.models());
        fs::copy_file(fixture.models() / plates::kEyeModelFile, fixture.models() / kIdentityModelFile,
                      fs::copy_options::overwrite_existing);
        RunSnapshot snapshot = fixture.snapshot;
        snapshot.qrSelectText = qr;
        snapshot.aiSelectText = "AI証明(1枚)";
        RunServices checked = services(fixture.models());
        const auto refusal = runStartRefusal(snapshot, checked);
        ASSERT_TRUE(refusal) << qr;
        EXPECT_EQ(refusal->rfind("モデルファイル「20231018_108.tflite」は使えません（入力が 1×512×512×1、1×2868 ではなく", 0), 0u)
            << *refusal;
        const RunState state = run(snapshot, services(fixture.models()));
        ASSERT_TRUE(state.failure) << qr;
        EXPECT_EQ(state.failure->message, *refusal);
        EXPECT_EQ(state.savedDir.count("class"), 0u);
        EXPECT_EQ(std::distance(fs::directory_iterator(fixture.folder()), fs::directory_iterator()), 1);
    }
}

// 簡易背景変更 with no background image to put behind the person (back_img empty, or the chosen image
// does not decode) refuses the run, in a basic and in a place-only run alike, before any folder is
// made; with a background the run is not refused for it.
TEST(BackgroundReplacement, WithoutABackgroundImageTheRunIsRefusedBeforeAnyFolderIsTouched)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture({kPlatePhotos[0]});
    struct Case {
        bool placeOnly;
        bool withImage;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
        RunSnapshot snapshot = fixture.snapshot;
        snapshot.placeOnlyChecked = c.placeOnly;
        snapshot.kihon = !c.placeOnly;
        snapshot.background.replaceBackground = true;
        snapshot.background.background.image =
            c.withImage ? cv::Mat(8, 8, CV_8UC3, cv::Scalar(200, 100, 50)) : cv::Mat();
        RunServices checked = services(fixture.models());
        const auto refusal = runStartRefusal(snapshot, checked);
        if (c.withImage) {
            EXPECT_FALSE(refusal) << *refusal;
            continue;
        }
        ASSERT_TRUE(refusal) << "place only " << c.placeOnly;
        EXPECT_EQ(*refusal, kNoBackgroundRefusal);
        const RunState state = run(snapshot, services(fixture.models()));
        ASSERT_TRUE(state.failure);
        EXPECT_EQ(state.failure->kind, kRefusalKind);
        EXPECT_EQ(state.failure->message, kNoBackgroundRefusal);
        EXPECT_EQ(std::distance(fs::directory_iterator(fixture.folder()), fs::directory_iterator()), 1);
    }
}

// The models the check loaded serve the whole run: the run reads no model file again.
TEST(SelectionModels, TheCheckedModelsServeTheWholeRun)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture({{"g1.jpg", "astronaut", 0.6, "", true},
                        {"g2.jpg", "astronaut", 1.0, "", true},
                        {"g5.jpg", "2009_004587", 1.0, ""}});
    writeSelectionModels(fixture.models());
    fixture.snapshot.qrSelectText = "QR無し";
    fixture.snapshot.aiSelectText = "AI証明(1枚)";
    RunServices checked = services(fixture.models());
    ASSERT_FALSE(runStartRefusal(fixture.snapshot, checked));
    ASSERT_TRUE(checked.models);
    for (const char* file : {kIdentityModelFile, kFaceRecognitionFile, kFivePointFile})
        fs::remove(fixture.models() / file);
    const RunState state = run(fixture.snapshot, checked);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    EXPECT_EQ(namesOf(sheetsOf(fixture, state)), (Names{"g2.jpg", "g5.jpg"}));
}

// A reader that reads no plate and asks the run to stop at its first read.
class CancellingReader final : public plates::QrReader {
public:
    explicit CancellingReader(RunChannel& channel) : channel_(channel) {}
    std::vector<std::string> payloads(const cv::Mat&) const override
    {
        if (++reads == 1)
            channel_.requestCancel();
        return {};
    }
    mutable std::atomic<int> reads{0};

private:
    RunChannel& channel_;
};

// The run's plate search sees a cancel between its reads: the photographs being searched on every
// thread stop at their next read instead of finishing their searches.
TEST(PlateRun, ACancelEndsThePhotographsBeingSearchedAtTheirNextRead)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture(kPlatePhotos);
    fixture.snapshot.threads = 3;
    RunChannel channel;
    auto reader = std::make_shared<const CancellingReader>(channel);
    RunServices runServices;
    runServices.loadPhoto = fakeLoad;
    runServices.modelsFolder = fixture.models();
    BranchTools tools;
    tools.qrReader = reader;
    tools.plateDetectors = [] { return std::make_shared<const plates::PlateDetectors>(); };
    connectBranches(runServices, std::move(tools));
    StdoutCapture quiet;
    cutDo(fixture.snapshot, runServices, channel);
    quiet.finish();
    EXPECT_EQ(channel.state().stoppedAt, 1);
    EXPECT_LE(reader->reads.load(), 1 + 3) << "one read after the cancel on each thread at most";
}

TEST(PlateRun, ACancelDuringThePlateSearchLeavesNoPartialFile)
{
    if (!portraitsInstalled())
        GTEST_SKIP() << "the Debian portraits are not installed";
    RunFixture fixture(kPlatePhotos);
    writeSelectionModels(fixture.models());
    fixture.snapshot.aiSelectText = "AI証明(1枚)";
    RunChannel channel;
    RunServices runServices = services(fixture.models());
    std::atomic<int> loads{0};
    runServices.loadPhoto = [&](const FolderJob& folder, const std::string& file) {
        if (file == "p03.jpg")
            channel.requestCancel();
        ++loads;
        return fakeLoad(folder, file);
    };
    StdoutCapture output;
    cutDo(fixture.snapshot, runServices, channel);
    EXPECT_NE(output.finish().find("STOP CUT _1_"), std::string::npos);
    const RunState state = channel.state();
    EXPECT_TRUE(state.ended);
    EXPECT_FALSE(state.failure);
    EXPECT_EQ(state.stoppedAt, 1);
    EXPECT_TRUE(workingFoldersIn(fixture.root() / "tmp").empty());
    const fs::path out = fixture.folder() / state.savedDir.at("class");
    EXPECT_TRUE(fs::is_empty(out));
    for (const auto& entry : fs::recursive_directory_iterator(fixture.root()))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace kadrello::test
