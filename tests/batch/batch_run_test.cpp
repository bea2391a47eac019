// A whole run from a fixture folder tree: the files written (names, pixel size, density, slot
// contents, caption), what a run never does (touch a source, overwrite, share an output folder, leave a
// partial file), the stop points and the failure records.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <filesystem>
#include <map>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "batch/run_models.h"
#include "batch/batch_worker.h"
#include "batch/choice_models.h"
#include "batch/noface_copies.h"
#include "batch/cutting_phase.h"
#include "batch/grouping_descriptor.h"
#include "render/image_io.h"
#include "batch/support/stand_in_loader.h"
#include "batch/support/working_folders.h"
#include "batch/working_folder.h"
#include "support/jpeg_probe.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

namespace fs = std::filesystem;
using namespace batch;

const char* const kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
const auto kRunTime = std::chrono::sys_days{std::chrono::year{2024} / 1 / 31} + std::chrono::minutes(30);
const std::string kStamp = "20240131_093000";

// Every photograph is one plain colour (with a noisy corner, so that encodings differ): the colour
// shows which photograph fills a slot.
const std::map<std::string, cv::Vec3b> kColours = {
    {"A_01.jpg", {200, 40, 40}}, {"A_02.jpg", {40, 200, 40}}, {"A_02b_noface.jpg", {90, 90, 90}},
    {"A_03.jpg", {40, 40, 200}}, {"B_01.jpg", {200, 200, 40}},
};

class Fixture {
public:
    Fixture()
    {
        makeFolder("classA", {"A_01.jpg", "A_02.jpg", "A_02b_noface.jpg", "A_03.jpg"});
        makeFolder("classB", {"B_01.jpg"});
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / "photos"))
            if (entry.is_regular_file())
                sources_[entry.path()] = readFile(entry.path());
    }

    fs::path folder(const std::string& label) const { return dir_ / "photos" / label; }
    fs::path root() const { return dir_.path(); }

    // Every source file still has exactly the bytes it had.
    void expectSourcesUntouched() const
    {
        for (const auto& [path, bytes] : sources_)
            EXPECT_EQ(readFile(path), bytes) << path;
    }

    RunSnapshot snapshot(sizes::OutputEntryPtr entry) const
    {
        RunSnapshot s;
        for (const std::string label : {"classA", "classB"}) {
            FolderJob job{label, folder(label).string(), {}, 0};
            for (const auto& [name, colour] : kColours)
                if (name[0] == label.back())
                    job.files.push_back(name);
            s.folders.push_back(job);
        }
        s.currentDir = "classA";
        s.outputName = entry->name;
        s.tboxinfo = entry;
        auto store = std::make_shared<AdjustmentStore>();
        for (const FolderJob& job : s.folders)
            for (const std::string& file : job.files)
                for (const sizes::photoSlot& slot : entry->plist)
                    (*store)[job.label][file][slot.photo->name] = PhotoParam{};
        s.adjustments = store;
        s.tmpPath = (dir_ / "tmp").string();
        s.fontPath = kFont;
        s.threads = 1;
        return s;
    }

private:
    void makeFolder(const std::string& label, const std::vector<std::string>& names)
    {
        fs::create_directories(folder(label));
        cv::RNG rng(7);
        for (const std::string& name : names) {
            cv::Mat photo(400, 300, CV_8UC3, cv::Scalar(kColours.at(name)));
            rng.fill(photo(cv::Rect(0, 0, 40, 40)), cv::RNG::UNIFORM, 0, 256);
            cv::imwrite((folder(label) / name).string(), photo);
        }
    }

    TempDir dir_;
    std::map<fs::path, std::string> sources_;
};

// Face finding stood in for (see standInLoad); counts the loads.
std::atomic<int> loads{0};
RunServices fakeServices()
{
    RunServices services;
    services.now = [] { return kRunTime; };
    services.loadPhoto = [](const FolderJob& folder, const std::string& file) {
        ++loads;
        return test::standInLoad(folder, file);
    };
    return services;
}

RunState run(const RunSnapshot& snapshot, const RunServices& services = fakeServices())
{
    RunChannel channel;
    cutDo(snapshot, services, channel);
    return channel.state();
}

std::shared_ptr<sizes::photoSizeClass> photoSize(const std::string& name, double w, double h)
{
    return std::make_shared<sizes::photoSizeClass>(name, w, h, 1.0, 0, 0);
}

sizes::OutputEntryPtr basicSize()
{
    return sizes::makeSinglePhotoEntry(photoSize("3x4", 3.0, 4.0), {1.5, 2.0});
}

// 10 × 12 cm with four 4 × 5 cm slots and the caption centred 11.3 cm from the top, below the slots.
sizes::OutputEntryPtr fourSlotSheet(const std::vector<int>& turns = {0, 0, 0, 0})
{
    auto entry = std::make_shared<sizes::outPutSizeClass>("4面", 10.0, 12.0, 0, std::string(),
                                                          sizes::CaptionPlacement{5.0, 11.3, "0", "0.4"});
    const auto photo = photoSize("4x5", 4.0, 5.0);
    const std::array<std::array<double, 2>, 4> centres{{{2.5, 3.0}, {7.5, 3.0}, {2.5, 8.5}, {7.5, 8.5}}};
    for (std::size_t i = 0; i < 4; ++i) {
        std::array<double, 2> centre = centres[i];
        entry->addPlistByCenter(photo, turns[i], centre);
    }
    return entry;
}

std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool near(const cv::Vec3b& a, const cv::Vec3b& b, int tolerance = 6)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tolerance)
            return false;
    return true;
}

// A folder of plain photographs in the fixture's 300 × 400 format, one colour each.
void writePlainPhotos(const fs::path& folder, const std::map<std::string, cv::Vec3b>& colours)
{
    fs::create_directories(folder);
    for (const auto& [name, colour] : colours)
        cv::imwrite((folder / name).string(), cv::Mat(400, 300, CV_8UC3, cv::Scalar(colour)));
}

TEST(BatchRun, BasicSizeOverEveryFolder)
{
    Fixture fixture;
    const RunState state = run(fixture.snapshot(basicSize()));
    ASSERT_TRUE(state.ended);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    EXPECT_EQ(state.stoppedAt, 0);
    EXPECT_EQ(state.cutedDir, (std::vector<std::string>{"classA", "classB"}));
    EXPECT_EQ(state.nofaceFiles.at("classA"), std::vector<std::string>{"A_02b_noface.jpg"});

    const std::string outA = "classA_(3x4)_" + kStamp;
    EXPECT_EQ(state.savedDir.at("classA"), outA);
    EXPECT_EQ(filesIn(fixture.folder("classA") / outA), (std::vector<std::string>{"A_01.jpg", "A_02.jpg", "A_03.jpg"}));
    EXPECT_EQ(filesIn(fixture.folder("classB") / ("classB_(3x4)_" + kStamp)), std::vector<std::string>{"B_01.jpg"});

    for (const std::string name : {"A_01.jpg", "A_02.jpg", "A_03.jpg"}) {
        const fs::path sheet = fixture.folder("classA") / outA / name;
        const JpegFacts facts = probeJpeg(readFile(sheet));
        EXPECT_EQ(facts.width, 354);  // 3 cm at 300 dpi
        EXPECT_EQ(facts.height, 472);
        EXPECT_EQ(facts.densityUnit, 1);
        EXPECT_EQ(facts.xDensity, 300);
        const cv::Mat image = cv::imread(sheet.string());
        EXPECT_TRUE(near(image.at<cv::Vec3b>(236, 177), kColours.at(name))) << name;
    }
    EXPECT_TRUE(workingFoldersIn(fixture.root() / "tmp").empty());
    fixture.expectSourcesUntouched();
}

TEST(BatchRun, SheetsSlotsCaptionAndNumbering)
{
    // Three photographs with a face, two copies each, four slots: sheet 1 holds A_01, A_01, A_02, A_02;
    // the faceless photograph takes no slot, so A_03 opens sheet 2, whose last two slots stay empty.
    Fixture fixture;
    RunSnapshot snapshot = fixture.snapshot(fourSlotSheet());
    snapshot.mode = 1;
    snapshot.kihon = false;
    snapshot.page = {0, 3, 0};
    snapshot.photoNumText = "2枚/人";
    snapshot.outputToChosenRoot = true;
    snapshot.chosenRoot = (fixture.root() / "out").string();
    const RunState state = run(snapshot);
    ASSERT_FALSE(state.failure) << state.failure->traceback;

    const fs::path out = fixture.root() / "out" / ("classA_(4面)_" + kStamp);
    ASSERT_EQ(filesIn(out), (std::vector<std::string>{"1.jpg", "2.jpg"}));
    const cv::Mat first = cv::imread((out / "1.jpg").string());
    const cv::Mat second = cv::imread((out / "2.jpg").string());
    ASSERT_EQ(first.size(), cv::Size(1181, 1417));  // 10 × 12 cm at 300 dpi
    // Slot centres: 2.5 / 7.5 cm across, 3 / 8.5 cm down.
    const cv::Point slots[] = {{295, 354}, {886, 354}, {295, 1004}, {886, 1004}};
    const char* firstSheet[] = {"A_01.jpg", "A_01.jpg", "A_02.jpg", "A_02.jpg"};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(near(first.at<cv::Vec3b>(slots[i]), kColours.at(firstSheet[i]))) << i;
    EXPECT_TRUE(near(second.at<cv::Vec3b>(slots[0]), kColours.at("A_03.jpg")));
    EXPECT_TRUE(near(second.at<cv::Vec3b>(slots[1]), kColours.at("A_03.jpg")));
    EXPECT_TRUE(near(second.at<cv::Vec3b>(slots[2]), cv::Vec3b(220, 220, 220), 2));

    // The caption "classA classA_[01｜02]" lies centred on (5.0, 11.3) cm = (591, 1335) pixels.
    cv::Mat grey;
    cv::cvtColor(first(cv::Rect(0, 1310, 1181, 107)), grey, cv::COLOR_BGR2GRAY);
    const cv::Rect ink = cv::boundingRect(grey < 110);
    ASSERT_GT(ink.area(), 0);
    EXPECT_NEAR(ink.x + ink.width / 2.0, 591, 12);
    EXPECT_NEAR(1310 + ink.y + ink.height / 2.0, 1335, 6);
    EXPECT_EQ(probeJpeg(readFile(out / "2.jpg")).xDensity, 300);
    fixture.expectSourcesUntouched();
}

TEST(BatchRun, PixelSizesTurnedSlotsAndTheSameOutputOnSeveralThreads)
{
    // A pixel size (600 × 800 pixels, held as 6 × 8) laid out at 254 dpi is 600 × 800 pixels; the file
    // records 300 dpi. Slots turned by 90 and -90 show the photograph a quarter turn counter-clockwise
    // and clockwise.
    Fixture fixture;
    auto entry = std::make_shared<sizes::outPutSizeClass>("2面_px", 16.0, 8.0, 0);
    const auto photo = photoSize("6x8_px", 6.0, 8.0);
    std::array<double, 2> left{4.0, 4.0}, right{12.0, 4.0};
    entry->addPlistByCenter(photo, 90, left);
    entry->addPlistByCenter(photo, -90, right);
    RunSnapshot snapshot = fixture.snapshot(entry);
    snapshot.kihon = false;
    snapshot.dpiText = "ピクセル指定";
    snapshot.printFolder = false;

    std::map<int, std::map<std::string, std::string>> outputs;
    for (const int threads : {1, 4}) {
        snapshot.threads = threads;
        snapshot.chosenRoot = (fixture.root() / ("out" + std::to_string(threads))).string();
        snapshot.outputToChosenRoot = true;
        const RunState state = run(snapshot);
        ASSERT_FALSE(state.failure) << state.failure->traceback;
        const fs::path out = fs::path(snapshot.chosenRoot) / ("classA_(2面_px)_" + kStamp);
        for (const std::string& name : filesIn(out))
            outputs[threads][name] = readFile(out / name);
    }
    EXPECT_EQ(outputs[1], outputs[4]);
    ASSERT_EQ(outputs[1].size(), 2u);  // A_01 + A_02, then A_03 alone

    const fs::path out = fixture.root() / "out1" / ("classA_(2面_px)_" + kStamp);
    const cv::Mat sheet = cv::imread((out / "1.jpg").string());
    ASSERT_EQ(sheet.size(), cv::Size(1600, 800));
    EXPECT_EQ(probeJpeg(readFile(out / "1.jpg")).xDensity, 300);
    // Each slot is 800 wide and 600 high once turned, centred 400 pixels up: rows 100 to 699. The
    // noisy corner (top left of the photograph) goes to the bottom left after a counter-clockwise turn
    // and to the top right after a clockwise one.
    // The left slot holds A_01, the right one A_02.
    const auto noisy = [&](int x, int y, const char* name) {
        return !near(sheet.at<cv::Vec3b>(y, x), kColours.at(name), 12);
    };
    EXPECT_TRUE(noisy(10, 689, "A_01.jpg"));
    EXPECT_FALSE(noisy(10, 110, "A_01.jpg"));
    EXPECT_TRUE(noisy(1589, 110, "A_02.jpg"));
    EXPECT_FALSE(noisy(1589, 689, "A_02.jpg"));
}

TEST(BatchRun, ActualSizeCopiesAreTheSourcesThemselves)
{
    Fixture fixture;
    auto entry = sizes::makeSinglePhotoEntry(sizes::makeActualSizePhotoSize("カットしない【原寸】"), {1.5, 2.0});
    RunSnapshot snapshot = fixture.snapshot(entry);
    snapshot.isOrig = true;
    const RunState state = run(snapshot);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    const fs::path out = fixture.folder("classA") / ("classA_(原寸)_" + kStamp);
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"A_01.jpg", "A_02.jpg", "A_03.jpg"}));
    for (const std::string& name : filesIn(out))
        EXPECT_EQ(readFile(out / name), readFile(fixture.folder("classA") / name)) << name;
}

TEST(BatchRun, APlateNamedActualSizeRunNamesItsCopiesAfterThePlates)
{
    Fixture fixture;
    auto entry = sizes::makeSinglePhotoEntry(sizes::makeActualSizePhotoSize("カットしない【原寸】"), {1.5, 2.0});
    RunSnapshot snapshot = fixture.snapshot(entry);
    snapshot.isOrig = true;
    snapshot.qrSelectText = "QR有り";
    RunServices services = fakeServices();
    // Stands in for the plate search: two photographs named by the plates read on them.
    services.plateBranch = [](FolderRun& folderRun) {
        WorkList list;
        if (folderRun.folder.label == "classA") {
            list.add("山田 太郎.jpg", "A_01.jpg");
            list.add("佐藤.jpg", "A_03.jpg");
        }
        return list;
    };
    const RunState state = run(snapshot, services);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    const fs::path out = fixture.folder("classA") / state.savedDir.at("classA");
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"佐藤.jpg", "山田 太郎.jpg"}));
    EXPECT_EQ(readFile(out / "山田 太郎.jpg"), readFile(fixture.folder("classA") / "A_01.jpg"));
    EXPECT_EQ(readFile(out / "佐藤.jpg"), readFile(fixture.folder("classA") / "A_03.jpg"));
}

TEST(BatchRun, NeverSharesAnOutputFolderNorOverwrites)
{
    Fixture fixture;
    // A second source folder named classA elsewhere, and two runs in the same second, all into one root.
    fs::create_directories(fixture.root() / "elsewhere");
    fs::copy(fixture.folder("classA"), fixture.root() / "elsewhere" / "classA");
    RunSnapshot snapshot = fixture.snapshot(basicSize());
    snapshot.folders[1] = {"classA (2)", (fixture.root() / "elsewhere" / "classA").string(), {"A_01.jpg"}, 0};
    (*std::const_pointer_cast<AdjustmentStore>(snapshot.adjustments))["classA (2)"]["A_01.jpg"]["3x4"] = {};
    snapshot.outputToChosenRoot = true;
    snapshot.chosenRoot = (fixture.root() / "out").string();
    const RunState first = run(snapshot);
    const RunState second = run(snapshot);
    ASSERT_FALSE(first.failure);
    ASSERT_FALSE(second.failure);
    const std::string name = "classA_(3x4)_" + kStamp;
    EXPECT_EQ(first.savedDir.at("classA"), name);
    EXPECT_EQ(first.savedDir.at("classA (2)"), name + "(1)");
    EXPECT_EQ(second.savedDir.at("classA"), name + "(2)");
    EXPECT_EQ(filesIn(fixture.root() / "out" / name).size(), 3u);
    EXPECT_EQ(filesIn(fixture.root() / "out" / (name + "(1)")), std::vector<std::string>{"A_01.jpg"});
}

// A file where the run's output folder would go, as a studio's disk may hold for any name: the run
// takes the next number and cuts, and the file is left as it was.
TEST(BatchRun, AFileHoldingTheOutputFoldersNameGivesWayToTheNextNumber)
{
    Fixture fixture;
    const std::string name = "classA_(3x4)_" + kStamp;
    writeFile(fixture.folder("classA") / name, "not a folder");
    const RunState state = run(fixture.snapshot(basicSize()));
    ASSERT_FALSE(state.failure) << state.failure->message;
    EXPECT_EQ(state.savedDir.at("classA"), name + "(1)");
    EXPECT_EQ(filesIn(fixture.folder("classA") / (name + "(1)")).size(), 3u);
    EXPECT_EQ(readFile(fixture.folder("classA") / name), "not a folder");
}

TEST(BatchRun, EmptyWorkListEndsNormallyWithNothingWritten)
{
    Fixture fixture;
    RunSnapshot snapshot = fixture.snapshot(fourSlotSheet());
    snapshot.mode = 1;
    snapshot.kihon = false;
    snapshot.page = {10, 1, 0};  // a page beyond the end of the folder
    const RunState state = run(snapshot);
    EXPECT_TRUE(state.ended);
    EXPECT_FALSE(state.failure);
    EXPECT_TRUE(filesIn(fixture.folder("classA") / state.savedDir.at("classA")).empty());
}

TEST(BatchRun, FailuresOfTheSetUpAndOfTheOutputFolder)
{
    Fixture fixture;
    struct Case {
        const char* name;
        std::function<void(RunSnapshot&)> change;
        const char* kind;
        const char* messageHas = "";  // what the operator must read in the error box
    };
    const Case cases[] = {
        {"copies text", [](RunSnapshot& s) { s.photoNumText = "x枚/人"; }, "Unknown Error"},
        {"no such output entry", [](RunSnapshot& s) { s.tboxinfo = nullptr; }, "Unknown Error",
         "出力サイズを選び直してください"},
        {"unreadable template",
         [](RunSnapshot& s) {
             auto entry = std::make_shared<sizes::outPutSizeClass>(*s.tboxinfo);
             entry->imgFilePath = "/nonexistent/template.png";
             s.tboxinfo = entry;
         },
         "Unknown Error"},
        {"output root is not a folder",
         [&](RunSnapshot& s) {
             writeFile(fixture.root() / "a-file", "x");
             s.outputToChosenRoot = true;
             s.chosenRoot = (fixture.root() / "a-file").string();
         },
         "mkdir false"},
        {"no output root chosen",
         [](RunSnapshot& s) {
             s.outputToChosenRoot = true;
             s.chosenRoot = "";
         },
         "mkdir false"},
    };
    for (const Case& c : cases) {
        RunSnapshot snapshot = fixture.snapshot(basicSize());
        c.change(snapshot);
        const RunState state = run(snapshot);
        EXPECT_TRUE(state.ended) << c.name;
        ASSERT_TRUE(state.failure) << c.name;
        EXPECT_EQ(state.failure->kind, c.kind) << c.name;
        EXPECT_FALSE(state.failure->message.empty()) << c.name;
        EXPECT_NE(state.failure->message.find(c.messageHas), std::string::npos) << c.name;
        // Nothing was written into the source folders.
        EXPECT_EQ(filesIn(fixture.folder("classA")).size(), 4u) << c.name;
    }
}

// Sizes no sheet can be made at are refused before any folder is made, naming the size: too large for
// the memory or for a JPEG, a length whose pixel count would wrap, a slot without a pixel. A refusal of
// the operator's choice, not a fault of the program.
TEST(BatchRun, SheetsThatCannotBeMadeAreRefusedBeforeAnyFolderIsMade)
{
    struct Case {
        double w, h;  // cm
        const char* dpi;
        const char* messageHas;
    };
    const Case cases[] = {
        {100, 100, "600dpi", "出力サイズが大きすぎて作成できません（1000.0×1000.0mm、600dpi: 23622×23622ピクセル）"},
        {0.1, 1000, "300dpi", "12×118110ピクセル"},
        {36364059.9362, 4.5, "300dpi", "出力サイズが大きすぎて作成できません（363640599.362×45.0mm、300dpi）"},
        {0.0001, 4.5, "300dpi", "出力サイズが小さすぎて作成できません"},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        RunSnapshot snapshot = fixture.snapshot(basicSize());
        snapshot.tboxinfo = sizes::makeSinglePhotoEntry(photoSize("3x4", c.w, c.h), {c.w / 2, c.h / 2});
        snapshot.dpiText = c.dpi;
        const RunState state = run(snapshot);
        ASSERT_TRUE(state.failure) << c.w;
        EXPECT_EQ(state.failure->kind, kRefusalKind) << c.w;
        EXPECT_NE(state.failure->message.find(c.messageHas), std::string::npos) << state.failure->message;
        EXPECT_EQ(filesIn(fixture.folder("classA")).size(), 4u) << c.w;
        EXPECT_FALSE(fs::exists(fixture.root() / "tmp")) << c.w;
    }
}

// A photograph the image reader refuses ends the run where it is met, as a refusal: the text names the
// folder and the file and counts the photographs whose sheets (or copies) were written before it; the
// log gets the reader's reason without a call stack. A photograph on a sheet that was never written
// is not counted.
TEST(BatchRun, AnUnreadablePhotographEndsTheRunAsARefusalNamingItAndWhatWasCut)
{
    struct Case {
        const char* name;
        std::function<sizes::OutputEntryPtr()> entry;
        std::function<void(RunSnapshot&)> change;
        std::string label, file;
        bool truncated;  // a JPEG cut short, else a text file
        int cut;
        std::vector<std::string> sheetsOfA;  // in classA's output folder
    };
    const auto none = [](RunSnapshot&) {};
    const auto onSheets = [](RunSnapshot& s) { s.kihon = false; };
    const Case cases[] = {
        {"second folder", basicSize, none, "classB", "B_01.jpg", false, 3, {"A_01.jpg", "A_02.jpg", "A_03.jpg"}},
        {"truncated, ahead on threads", basicSize, [](RunSnapshot& s) { s.threads = 4; }, "classA", "A_03.jpg", true,
         2, {"A_01.jpg", "A_02.jpg"}},
        {"two copies each", basicSize, [](RunSnapshot& s) { s.photoNumText = "2枚/人"; }, "classA", "A_02.jpg", false,
         1, {"A_01(1).jpg", "A_01.jpg"}},
        {"the open sheet is not written", [] { return fourSlotSheet(); }, onSheets, "classA", "A_03.jpg", false, 0, {}},
        {"a completed sheet counts every photograph on it", [] { return fourSlotSheet(); },
         [](RunSnapshot& s) {
             s.kihon = false;
             s.photoNumText = "2枚/人";  // A_01 and A_02 fill the four slots
         },
         "classA", "A_03.jpg", false, 2, {"1.jpg"}},
        {"place-only", [] { return fourSlotSheet(); },
         [](RunSnapshot& s) {
             s.kihon = false;
             s.placeOnlyChecked = true;
         },
         "classA", "A_01.jpg", true, 0, {}},
        {"actual-size copies",
         [] { return sizes::makeSinglePhotoEntry(sizes::makeActualSizePhotoSize("カットしない【原寸】"), {1.5, 2.0}); },
         [](RunSnapshot& s) { s.isOrig = true; }, "classA", "A_03.jpg", false, 2, {"A_01.jpg", "A_02.jpg"}},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        const fs::path photo = fixture.folder(c.label) / c.file;
        writeFile(photo, c.truncated ? readFile(photo).substr(0, 600) : std::string("not a photograph\n"));
        RunSnapshot snapshot = fixture.snapshot(c.entry());
        c.change(snapshot);
        StdoutCapture quiet;
        const RunState state = run(snapshot);
        quiet.finish();
        ASSERT_TRUE(state.failure) << c.name;
        EXPECT_EQ(state.failure->kind, kRefusalKind) << c.name;
        EXPECT_EQ(state.failure->message, "フォルダ「" + c.label + "」の画像「" + c.file +
                                              "」を読み込めないため、ここで切り抜きを中止しました（それまでに" +
                                              std::to_string(c.cut) + "枚を切り抜きました）。画像ファイルを確かめてから実行してください。")
            << c.name;
        // The log: the text, then the reader's reason naming the file, and no call stack.
        EXPECT_EQ(state.failure->traceback.rfind(state.failure->message + "\ncannot read image file", 0), 0u)
            << c.name << ": " << state.failure->traceback;
        EXPECT_NE(state.failure->traceback.find(photo.string()), std::string::npos) << c.name;
        EXPECT_EQ(state.failure->traceback.find("\n  "), std::string::npos) << c.name << ": " << state.failure->traceback;
        EXPECT_EQ(filesIn(fixture.folder("classA") / state.savedDir.at("classA")), c.sheetsOfA) << c.name;
        for (const auto& [label, output] : state.savedDir)
            EXPECT_TRUE(partialFiles(fixture.folder(label) / output).empty()) << c.name;
        EXPECT_TRUE(workingFoldersIn(fixture.root() / "tmp").empty()) << c.name;
    }
}

// The limits of a sheet or slot picture, at their edges. At 254 dpi a centimetre is 100 pixels.
TEST(BatchRun, PictureLimitsHoldAtTheirEdges)
{
    struct Case {
        double sheetW, sheetH, slotW, slotH;  // cm
        const char* refusalHas;                // nullptr: it fits
    };
    const Case cases[] = {
        {100, 100, 3, 4, nullptr},                 // 10000 × 10000: exactly the pixel limit
        {100, 100.01, 3, 4, "大きすぎて"},          // one row more
        {150, 100, 3, 4, "合計1億ピクセルまで"},    // within the sides, half as much again as the pixels
        {655, 0.1, 3, 4, nullptr},                 // the longest side
        {655.01, 0.1, 3, 4, "一辺65500ピクセル"},
        {10, 0, 3, 4, "小さすぎて"},                // a sheet without height
        {0, 10, 3, 4, "小さすぎて"},
        {10, 10, 3, 0, "小さすぎて"},               // a slot without height
        {10, 10, 3, 0.004, "小さすぎて"},           // less than half a pixel high
    };
    for (const Case& c : cases) {
        sizes::outPutSizeClass entry("limits", c.sheetW, c.sheetH, 0);
        std::array<double, 2> centre{c.sheetW / 2, c.sheetH / 2};
        entry.addPlistByCenter(photoSize("slot", c.slotW, c.slotH), 0, centre);
        const std::string what = std::to_string(c.sheetW) + "x" + std::to_string(c.sheetH) + " / " +
                                 std::to_string(c.slotW) + "x" + std::to_string(c.slotH);
        if (!c.refusalHas) {
            EXPECT_NO_THROW(checkPicturesFit(entry, 254)) << what;
            continue;
        }
        try {
            checkPicturesFit(entry, 254);
            ADD_FAILURE() << what << " was not refused";
        } catch (const SheetSizeRefusal& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.refusalHas), std::string::npos) << what << ": " << refusal.what();
        }
    }
}

// Fewer threads prepare slot pictures ahead when the pictures are large: all the pictures in flight
// (two names per thread) stay within the budget, and one thread is always left.
TEST(BatchRun, ThreadsPreparingLargeSlotPicturesAreFewer)
{
    const std::int64_t passport = 413 * 531 * 3, large = std::int64_t{11811} * 11811 * 3;
    EXPECT_EQ(threadsForPictures(16, passport), 16);
    EXPECT_EQ(threadsForPictures(16, large), 2);  // 418 MB a name
    EXPECT_EQ(threadsForPictures(16, kPreparedPicturesBudget), 1);
    EXPECT_EQ(threadsForPictures(1, 1), 1);
}

// Temporary files a killed run left in its run folders are swept at the start of the next run into the
// same place, once an hour old; files of a write that may still be going on, other names and folders
// that are not run folders are left alone.
TEST(BatchRun, ARunStartSweepsWhatKilledRunsLeftInTheirRunFolders)
{
    Fixture fixture;
    const fs::path root = fixture.folder("classA");
    const fs::path killedRun = root / "classA_(3x4)_20240101_000000";
    const fs::path killedAgain = root / "classA_(3x4)_20240101_000000(1)";
    const fs::path notARun = root / "mine";
    const std::string stale = ".kadrello-abcdefghijkl.part";
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const fs::path& file : {killedRun / stale, killedRun / kNoFaceFolderName / stale, killedAgain / stale,
                                 notARun / stale, killedRun / ".kadrello-abc.part"}) {
        writeFile(file, "half a sheet");
        fs::last_write_time(file, twoHoursAgo);
    }
    writeFile(killedAgain / ".kadrello-mnopqrstuvwx.part", "a write going on now");

    const RunState state = run(fixture.snapshot(basicSize()));
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    EXPECT_FALSE(fs::exists(killedRun / stale));
    EXPECT_FALSE(fs::exists(killedRun / kNoFaceFolderName / stale));
    EXPECT_FALSE(fs::exists(killedAgain / stale));
    EXPECT_TRUE(fs::exists(killedAgain / ".kadrello-mnopqrstuvwx.part"));
    EXPECT_TRUE(fs::exists(notARun / stale));
    EXPECT_TRUE(fs::exists(killedRun / ".kadrello-abc.part"));
}

// A photograph named with the file system's whole 255 bytes, two copies a person: the second sheet's
// numbered name is shortened to fit instead of failing the run.
TEST(BatchRun, ALongestNamedPhotographGetsItsNumberedCopies)
{
    const TempDir dir;
    const std::string name = std::string(251, 'n') + ".jpg";
    fs::create_directories(dir / "class");
    cv::imwrite((dir / "class" / name).string(), cv::Mat(400, 300, CV_8UC3, cv::Scalar(200, 40, 40)));
    RunSnapshot snapshot;
    snapshot.folders = {{"class", (dir / "class").string(), {name}, 0}};
    snapshot.currentDir = "class";
    snapshot.tboxinfo = basicSize();
    snapshot.outputName = "3x4";
    auto store = std::make_shared<AdjustmentStore>();
    (*store)["class"][name]["3x4"] = {};
    snapshot.adjustments = store;
    snapshot.tmpPath = (dir / "tmp").string();
    snapshot.photoNumText = "2枚/人";
    StdoutCapture quiet;
    const RunState state = run(snapshot);
    quiet.finish();
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    EXPECT_EQ(filesIn(dir / "class" / state.savedDir.at("class")),
              (std::vector<std::string>{std::string(248, 'n') + "(1).jpg", name}));
}

TEST(BatchRun, CancelAtEveryStopPointLeavesNoPartialFile)
{
    struct Case {
        int point;
        const char* qr;
        const char* ai;
    };
    const Case cases[] = {
        {1, "QR有り", "AIセレクト無し"}, {2, "QR有り", "AI証明(1枚)"}, {3, "QR無し", "AI笑顔(2枚)"},
        {4, "QR無し", "AI笑顔(2枚)"},    {5, "QR無し", "AI笑顔(2枚)"}, {6, "QR無し", "AIセレクト無し"},
    };
    for (const Case& c : cases) {
        Fixture fixture;
        RunSnapshot snapshot = fixture.snapshot(basicSize());
        snapshot.qrSelectText = c.qr;
        snapshot.aiSelectText = c.ai;
        snapshot.threads = 3;
        RunChannel channel;
        RunServices services = fakeServices();
        // The selection's models count as loaded and checked before the run (the stand-in branches
        // below use none).
        services.models = std::make_shared<const RunModels>();
        // Stands in for the branches: each photograph leaves a crop in the working
        // folder and passes the branch's stop point; the operator cancels at the second photograph.
        const WorkListBranch branch = [&, point = c.point](FolderRun& folderRun) {
            WorkList list;
            for (std::size_t i = 0; i < folderRun.folder.files.size(); ++i) {
                if (i == 1)
                    channel.requestCancel();
                folderRun.checkStop(point);
                writeFile(folderRun.aiTmp / (std::to_string(i) + ".jpg"), "crop");
                list.add(folderRun.folder.files[i], folderRun.folder.files[i]);
            }
            return list;
        };
        services.plateBranch = branch;
        services.groupingBranch = branch;
        const PhotoLoader load = services.loadPhoto;
        services.loadPhoto = [&, load](const FolderJob& folder, const std::string& file) {
            if (file == "A_02.jpg")
                channel.requestCancel();
            return load(folder, file);
        };
        cutDo(snapshot, services, channel);
        const RunState state = channel.state();
        EXPECT_TRUE(state.ended) << c.point;
        EXPECT_FALSE(state.failure) << c.point;
        EXPECT_EQ(state.stoppedAt, c.point);
        EXPECT_TRUE(workingFoldersIn(fixture.root() / "tmp").empty()) << c.point;
        EXPECT_TRUE(partialFiles(fixture.root()).empty()) << c.point;
        fixture.expectSourcesUntouched();
    }
}

// The working folder of the selection crops is the run's own: made new for it (so another instance's
// crops, or a folder of the user's named like it, are never emptied), and gone when the run ends. Without
// a private temporary folder the run makes its own in the system's, never in the current folder.
TEST(BatchRun, EachRunWorksInAFolderOfItsOwn)
{
    const TempDir dir;
    writeFile(dir / "cwd" / "ai_tmp" / "users_file.txt", "the user's");
    writeFile(dir / "tmp" / "ai_tmp" / "other_instances_crop.jpg", "crop");
    fs::create_directories(dir / "system");
    const fs::path cwd = fs::current_path();
    fs::current_path(dir / "cwd");
    const char* systemTemp = std::getenv("TMPDIR");
    const std::string savedTemp = systemTemp ? systemTemp : "";
    ::setenv("TMPDIR", (dir / "system").c_str(), 1);

    std::vector<fs::path> workingFolders;
    for (const fs::path tmp : {dir / "tmp", dir / "tmp", fs::path()}) {
        Fixture fixture;
        RunSnapshot snapshot = fixture.snapshot(basicSize());
        snapshot.qrSelectText = "QR有り";
        snapshot.tmpPath = tmp.string();
        RunServices services = fakeServices();
        services.plateBranch = [&](FolderRun& folderRun) {
            workingFolders.push_back(folderRun.aiTmp);
            writeFile(folderRun.aiTmp / "crop.jpg", "crop");
            WorkList list;
            for (const std::string& file : folderRun.folder.files)
                list.add(file, file);
            return list;
        };
        const RunState state = run(snapshot, services);
        EXPECT_FALSE(state.failure) << state.failure->traceback;
    }
    fs::current_path(cwd);
    if (systemTemp)
        ::setenv("TMPDIR", savedTemp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    ASSERT_EQ(workingFolders.size(), 6u);  // two folders in each of three runs
    EXPECT_EQ(workingFolders[0], workingFolders[1]) << "one working folder per run";
    EXPECT_NE(workingFolders[0], workingFolders[2]) << "a folder of its own for every run";
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(workingFolders[i].parent_path(), dir / "tmp") << workingFolders[i];
    EXPECT_EQ(workingFolders[4].parent_path(), dir / "system") << workingFolders[4];
    EXPECT_EQ(readFile(dir / "cwd" / "ai_tmp" / "users_file.txt"), "the user's");
    EXPECT_EQ(readFile(dir / "tmp" / "ai_tmp" / "other_instances_crop.jpg"), "crop");
    EXPECT_EQ(workingFoldersIn(dir / "tmp"), std::vector<std::string>{"ai_tmp"});
    EXPECT_TRUE(workingFoldersIn(dir / "system").empty());
}

// A run removes the working folders that killed runs left in its temporary folder, but not one that
// a run still going on holds.
TEST(BatchRun, ARunRemovesTheWorkingFoldersOfKilledRunsOnly)
{
    Fixture fixture;
    const fs::path tmp = fixture.root() / "tmp";
    writeFile(tmp / "ai_tmp-Kil1ed" / "crop.jpg", "crop");
    writeFile(tmp / "ai_tmp-Kil1ed" / kWorkingFolderLock, "");
    const WorkingFolder going = WorkingFolder::make(tmp.string());
    const RunState state = run(fixture.snapshot(basicSize()));
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    EXPECT_EQ(workingFoldersIn(tmp), std::vector<std::string>{going.path().filename().string()});
}

TEST(BatchRun, AFullDiskEndsTheRunWithoutAPartialFile)
{
    Fixture fixture;
    // A file-size limit makes every write beyond 2 kB fail as on a full disk; the sheets are larger.
    const RunState state = [&] {
        const test::FileSizeLimit fullDisk(2000);
        return run(fixture.snapshot(basicSize()));
    }();

    ASSERT_TRUE(state.failure);
    EXPECT_EQ(state.failure->kind, "Unknown Error");
    EXPECT_TRUE(partialFiles(fixture.root()).empty());
    EXPECT_TRUE(filesIn(fixture.folder("classA") / state.savedDir.at("classA")).empty());
    fixture.expectSourcesUntouched();
}

TEST(BatchRun, APageRunOnASheetGivesTheFirstPersonOnlyTheCopiesEarlierPagesDidNotHold)
{
    // Four copies per person on four slots; the page starts with the third copy of A_01 (two copies
    // were on the page before), so the page holds A_01, A_01, A_02, A_02 and ends with its sheet.
    Fixture fixture;
    RunSnapshot snapshot = fixture.snapshot(fourSlotSheet());
    snapshot.mode = 1;
    snapshot.kihon = false;
    snapshot.photoNumText = "4枚/人";
    snapshot.page = {0, 1, 2};
    const RunState state = run(snapshot);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    const fs::path out = fixture.folder("classA") / state.savedDir.at("classA");
    ASSERT_EQ(filesIn(out), std::vector<std::string>{"1.jpg"});
    const cv::Mat sheet = cv::imread((out / "1.jpg").string());
    const cv::Point slots[] = {{295, 354}, {886, 354}, {295, 1004}, {886, 1004}};
    const char* expected[] = {"A_01.jpg", "A_01.jpg", "A_02.jpg", "A_02.jpg"};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(near(sheet.at<cv::Vec3b>(slots[i]), kColours.at(expected[i]))) << i;
}

TEST(BatchRun, PlaceOnlyPutsTrimmedPhotographsUnscaledAndUnsharpened)
{
    // Photographs already trimmed to the slot's 472 × 591 pixels (4 × 5 cm at 300 dpi) with a hard
    // edge: placed as they are, without face search, adjustment or sharpening.
    Fixture fixture;
    const fs::path trimmed = fixture.root() / "trimmed";
    fs::create_directories(trimmed);
    cv::Mat photo(591, 472, CV_8UC3, cv::Scalar(60, 60, 60));
    photo(cv::Rect(236, 0, 236, 591)).setTo(cv::Scalar(200, 200, 200));
    cv::imwrite((trimmed / "t1.png").string(), photo);
    RunSnapshot snapshot = fixture.snapshot(fourSlotSheet());
    snapshot.folders = {{"trimmed", trimmed.string(), {"t1.png"}, 0}};
    snapshot.kihon = false;
    snapshot.placeOnlyChecked = true;
    snapshot.sharpness = 0.25;
    snapshot.qrSelectText = "QR有り";        // no effect on a place-only run
    snapshot.aiSelectText = "AI笑顔(2枚)";
    RunServices services = fakeServices();
    services.loadPhoto = nullptr;  // never asked for
    const RunState state = run(snapshot, services);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    const fs::path out = trimmed / state.savedDir.at("trimmed");
    ASSERT_EQ(filesIn(out), std::vector<std::string>{"t1.png.jpg"});
    const cv::Mat sheet = cv::imread((out / "t1.png.jpg").string());
    // Slot 1 spans columns 59 .. 530 and rows 59 .. 649: the edge at its column 236 stays a step.
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(354, 59 + 234), cv::Vec3b(60, 60, 60), 3));
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(354, 59 + 237), cv::Vec3b(200, 200, 200), 3));
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(354, 59 + 235), cv::Vec3b(60, 60, 60), 3));
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(354, 59 + 236), cv::Vec3b(200, 200, 200), 3));
}

TEST(BatchRun, APictureOverhangingTheLeftAndBottomEdgesIsPlacedFromItsTruncatedOrigin)
{
    // One 4 × 5 cm slot centred 0.5 cm from the left and bottom edges: at 300 dpi the picture
    // (472 × 591) starts at 59.06 - 236 = -176.94 columns and 59.06 - 295.5 = -236.44 rows from the
    // bottom, taken toward zero as -176 and -236 (rounding down would shift it by one pixel each way).
    // The trimmed photograph tells its own pixels apart: in its upper part a step from dark to light
    // at column 180, below a step from dark to light at row 354.
    Fixture fixture;
    const fs::path trimmed = fixture.root() / "trimmed";
    fs::create_directories(trimmed);
    cv::Mat photo(591, 472, CV_8UC3, cv::Scalar::all(60));
    photo(cv::Rect(180, 0, 292, 300)).setTo(cv::Scalar::all(200));
    photo(cv::Rect(0, 354, 472, 237)).setTo(cv::Scalar::all(200));
    cv::imwrite((trimmed / "t1.png").string(), photo);
    auto entry = std::make_shared<sizes::outPutSizeClass>("1面", 10.0, 12.0, 0);
    std::array<double, 2> centre{0.5, 11.5};
    entry->addPlistByCenter(photoSize("4x5", 4.0, 5.0), 0, centre);
    RunSnapshot snapshot = fixture.snapshot(entry);
    snapshot.folders = {{"trimmed", trimmed.string(), {"t1.png"}, 0}};
    snapshot.kihon = false;
    snapshot.placeOnlyChecked = true;
    snapshot.printFolder = false;
    RunServices services = fakeServices();
    services.loadPhoto = nullptr;
    const RunState state = run(snapshot, services);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    const cv::Mat sheet = cv::imread((trimmed / state.savedDir.at("trimmed") / "t1.png.jpg").string());
    ASSERT_EQ(sheet.size(), cv::Size(1181, 1417));
    const cv::Vec3b dark(60, 60, 60), light(200, 200, 200);
    // Photograph column c lies on sheet column c - 176; its row 150 on sheet row 1417 - 355 + 150.
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(1212, 3), dark, 3));
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(1212, 4), light, 3));
    // The sheet's bottom row shows photograph row 354, the row above it row 353.
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(1416, 224), light, 3));
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(1415, 224), dark, 3));
}

TEST(BatchRun, AFoldersPhotographsAreCutInNaturalOrder)
{
    // Listed as "img10" before "img2" (plain character order would keep them so): the sheet's first
    // slot holds img2 all the same.
    Fixture fixture;
    const fs::path folder = fixture.root() / "natural";
    const cv::Vec3b colour2(200, 40, 40), colour10(40, 40, 200);
    writePlainPhotos(folder, {{"img2.jpg", colour2}, {"img10.jpg", colour10}});
    RunSnapshot snapshot = fixture.snapshot(fourSlotSheet());
    snapshot.folders = {{"natural", folder.string(), {"img10.jpg", "img2.jpg"}, 0}};
    auto store = std::make_shared<AdjustmentStore>();
    for (const std::string file : {"img2.jpg", "img10.jpg"})
        (*store)["natural"][file]["4x5"] = PhotoParam{};
    snapshot.adjustments = store;
    snapshot.currentDir = "natural";
    snapshot.kihon = false;
    const RunState state = run(snapshot);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    const cv::Mat sheet = cv::imread((folder / state.savedDir.at("natural") / "1.jpg").string());
    ASSERT_FALSE(sheet.empty());
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(354, 295), colour2));
    EXPECT_TRUE(near(sheet.at<cv::Vec3b>(354, 886), colour10));
}

TEST(BatchRun, RealPortraitThroughFaceFinding)
{
    const char* portrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
    if (!fs::exists(portrait))
        GTEST_SKIP() << "python3-skimage is not installed";
    TempDir dir;
    fs::create_directories(dir / "class");
    cv::imwrite((dir / "class" / "astronaut.jpg").string(), cv::imread(portrait));
    cv::imwrite((dir / "class" / "wall.jpg").string(), cv::Mat(400, 300, CV_8UC3, cv::Scalar(120, 130, 140)));

    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    (*folders)["class"] = face::FolderEntry{(dir / "class").string(), {"astronaut.jpg", "wall.jpg"}, 0};
    face::LoaderOptions loader;
    loader.folders = folders;
    loader.currentDir = "class";
    auto finder = std::make_shared<face::FaceFinder>(face::applicationModelFactories(), face::photoFileReader());

    RunSnapshot snapshot;
    snapshot.folders = {{"class", (dir / "class").string(), {"astronaut.jpg", "wall.jpg"}, 0}};
    snapshot.currentDir = "class";
    snapshot.tboxinfo = basicSize();
    snapshot.outputName = "3x4";
    auto store = std::make_shared<AdjustmentStore>();
    (*store)["class"]["astronaut.jpg"]["3x4"] = {};
    (*store)["class"]["wall.jpg"]["3x4"] = {};
    snapshot.adjustments = store;
    snapshot.tmpPath = (dir / "tmp").string();
    snapshot.threads = 2;
    RunServices services;
    services.loadPhoto = faceFinderLoader(finder, loader);
    const RunState state = run(snapshot, services);
    ASSERT_FALSE(state.failure) << state.failure->traceback;
    EXPECT_EQ(state.nofaceFiles.at("class"), std::vector<std::string>{"wall.jpg"});
    const fs::path sheet = dir / "class" / state.savedDir.at("class") / "astronaut.jpg";
    const cv::Mat image = cv::imread(sheet.string());
    ASSERT_EQ(image.size(), cv::Size(354, 472));
    // With head factor 1 and no offset the head frame fills the slot, so the crown (the top of the hair
    // against the light wall) lies 0.273 / 3.3 of the height below the top edge: row 39, within the
    // stand-in head frame's tolerance for this photograph (2 % of the head height, 6 rows).
    cv::Mat grey;
    cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    const auto bandGrey = [&](int row) { return cv::mean(grey(cv::Rect(150, row, 50, 1)))[0]; };
    int row = 0;
    while (row < image.rows && bandGrey(row) < 170)  // outside the photograph, then its top edge
        ++row;
    while (row < image.rows && bandGrey(row) >= 150)  // the wall above the hair
        ++row;
    EXPECT_NEAR(row, 39, 6);
}

TEST(BatchRun, ARunOnItsOwnThreadReportsThroughTheChannel)
{
    Fixture fixture;
    RunSnapshot snapshot = fixture.snapshot(basicSize());
    // The first load waits until the operator has cancelled, so the cancel falls into the run.
    std::promise<void> loading;
    std::promise<void> cancelled;
    std::shared_future<void> cancelSeen = cancelled.get_future().share();
    RunServices services = fakeServices();
    const PhotoLoader load = services.loadPhoto;
    std::atomic<bool> announced{false};
    services.loadPhoto = [&, load](const FolderJob& folder, const std::string& file) {
        if (!announced.exchange(true)) {
            loading.set_value();
            cancelSeen.wait();
        }
        return load(folder, file);
    };
    {
        BatchRunner runner(snapshot, services);
        loading.get_future().wait();
        runner.channel().requestCancel();
        cancelled.set_value();
        runner.join();
        const RunState state = runner.channel().state();
        EXPECT_TRUE(state.ended);
        EXPECT_EQ(state.stoppedAt, 6);
        EXPECT_FALSE(state.failure);
    }
    // Dropping a runner that is still going stops it and waits for it.
    { BatchRunner runner(snapshot, fakeServices()); }
    EXPECT_TRUE(partialFiles(fixture.root()).empty());
}

}  // namespace
}  // namespace kadrello::test
