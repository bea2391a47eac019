// The selection step of a folder: which crops make a person, the final names, the new work list, the
// progress and stop points, with a scripted choice; then the whole step with tiny scoring models.
#include "batch/run_models.h"
#include "batch/choice_selection.h"

#include "batch/choice_run.h"
#include "batch/support/grouping_models.h"

#include "ml/model_error.h"
#include "ml/tflite_model.h"
#include "plates/scoring_pair.h"
#include "plates/support/scoring_test_models.h"
#include "render/image_io.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <map>

namespace kadrello::batch {
namespace {

namespace fs = std::filesystem;
using kadrello::test::TempDir;

using Names = std::vector<std::string>;
using Sources = std::map<std::string, std::string>;

struct SelectionCase {
    // Also the last part of the GoogleTest test name, which has to be unique and made of letters
    // and digits, so no spaces or dashes here.
    const char* name;
    bool withPlates;
    // An upper limit for each person, not a demand: a person with fewer crops keeps them all.
    int choiceNum;
    Sources workList;        // crop name → source photograph; each crop is also a file in "ai_tmp"
    Names strayCrops;        // files in "ai_tmp" that the work list does not name
    // A crop with no entry scores 0, since the lookup in the chooser adds the missing key with
    // that value. Rows may therefore list just the crops that should stand out.
    std::map<std::string, double> score;  // the scripted choice ranks by this, higher first
    Names expectedNames;
    Sources expectedSources;
    std::vector<Names> expectedOffers;  // the crops offered to the choice, person by person
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.name; }

// Ranks crops by their scripted score, equal scores in the order offered.
struct ScriptedChoice {
    std::map<std::string, double> score;
    // One entry per call of the chooser, so its length is also the number of persons that were put
    // to the choice.
    std::vector<Names> offers;

    // The returned function holds a pointer to this object, so the object must outlive the
    // selection call. That is also what lets a test read the offers afterwards.
    ChoosePerson chooser() {
        return [this](int choiceNum, const std::vector<fs::path>& crops) {
            Names offered;
            // File names without their folder, because the temporary folder differs from run to
            // run.
            for (const auto& c : crops) offered.push_back(c.filename().string());
            offers.push_back(offered);
            std::vector<fs::path> ranked = crops;
            // A stable sort is needed for the rows without scores: with all crops equal, the first
            // one offered has to win, and a plain sort would leave the winner open.
            std::stable_sort(ranked.begin(), ranked.end(), [&](const fs::path& a, const fs::path& b) {
                return score[a.filename().string()] > score[b.filename().string()];
            });
            // Without the minimum, a limit above the number of crops would lengthen the vector
            // with empty paths: 2 crops and a limit of 3 must return 2.
            ranked.resize(std::min(ranked.size(), static_cast<size_t>(choiceNum)));
            return ranked;
        };
    }
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(Selection, FinalNamesAndSources) {
    const SelectionCase& c = GetParam();
    TempDir aiTmp;
    WorkList list;
    for (const auto& [crop, source] : c.workList) {
        kadrello::test::writeFile(aiTmp / crop, "crop");
        list.doList.push_back(crop);
        list.realPath_taiou[crop] = source;
    }
    // Strays go to the folder but not into the work list. If the selection gathered crops by
    // looking through the folder, they would turn up in the recorded offers.
    for (const auto& stray : c.strayCrops) kadrello::test::writeFile(aiTmp / stray, "left by an earlier run");
    ScriptedChoice choice{c.score, {}};
    selectBestPhotographs(c.withPlates, c.choiceNum, aiTmp.path(), list, {}, choice.chooser());
    EXPECT_EQ(list.doList, c.expectedNames);
    // The whole map is compared, so entries under the old crop names must be gone and not merely
    // joined by the new ones.
    EXPECT_EQ(list.realPath_taiou, c.expectedSources);
    EXPECT_EQ(choice.offers, c.expectedOffers);
}

// Crops count from 0 but final names count from 1, so a new name can equal an old one that meant
// another photograph. In the second row B scores 3 for B(3), 2 for B(0) and 1 for B(4); with a
// limit of 3 these become B(1), B(2) and B(3), from b4, b1 and b5. The name B(3).jpg thus moves
// from b4 to b5, and the expected sources show a mix-up that the names alone would hide.
INSTANTIATE_TEST_SUITE_P(
    Cases, Selection,
    ::testing::Values(
        SelectionCase{"OneKeptIsThePlainName", true, 1,
                      {{"A(0).jpg", "a1.jpg"}, {"A(1).jpg", "a2.jpg"}, {"A(2).jpg", "a3.jpg"}, {"B(0).jpg", "b.jpg"}},
                      {}, {{"A(1).jpg", 5}},
                      {"A.jpg", "B.jpg"}, {{"A.jpg", "a2.jpg"}, {"B.jpg", "b.jpg"}},
                      {{"A(0).jpg", "A(1).jpg", "A(2).jpg"}, {"B(0).jpg"}}},
        SelectionCase{"SeveralKeptAreNumberedBestFirst", true, 3,
                      {{"A(0).jpg", "a1"}, {"A(1).jpg", "a2"}, {"B(0).jpg", "b1"}, {"B(1).jpg", "b2"},
                       {"B(2).jpg", "b3"}, {"B(3).jpg", "b4"}, {"B(4).jpg", "b5"}},
                      {}, {{"A(1).jpg", 2}, {"A(0).jpg", 1}, {"B(3).jpg", 3}, {"B(0).jpg", 2}, {"B(4).jpg", 1}},
                      {"A(1).jpg", "A(2).jpg", "B(1).jpg", "B(2).jpg", "B(3).jpg"},
                      {{"A(1).jpg", "a2"}, {"A(2).jpg", "a1"}, {"B(1).jpg", "b4"}, {"B(2).jpg", "b1"}, {"B(3).jpg", "b5"}},
                      {{"A(0).jpg", "A(1).jpg"}, {"B(0).jpg", "B(1).jpg", "B(2).jpg", "B(3).jpg", "B(4).jpg"}}},
        SelectionCase{"PersonalFilesOfTheGrouping", false, 2,
                      {{"pserson_1_(0).jpg", "1.jpg"}, {"pserson_1_(1).jpg", "2.jpg"}, {"pserson_1_(2).jpg", "3.jpg"},
                       {"pserson_2_(0).jpg", "4.jpg"}, {"pserson_2_(1).jpg", "5.jpg"}, {"pserson_2_(2).jpg", "6.jpg"}},
                      {}, {{"pserson_1_(2).jpg", 1}, {"pserson_2_(1).jpg", 1}},
                      {"pserson_1_(1).jpg", "pserson_1_(2).jpg", "pserson_2_(1).jpg", "pserson_2_(2).jpg"},
                      {{"pserson_1_(1).jpg", "3.jpg"}, {"pserson_1_(2).jpg", "1.jpg"},
                       {"pserson_2_(1).jpg", "5.jpg"}, {"pserson_2_(2).jpg", "4.jpg"}},
                      {{"pserson_1_(0).jpg", "pserson_1_(1).jpg", "pserson_1_(2).jpg"},
                       {"pserson_2_(0).jpg", "pserson_2_(1).jpg", "pserson_2_(2).jpg"}}},
        // Crops are offered in natural order: (2) before (10).
        SelectionCase{"CropsInNaturalOrder", true, 1,
                      {{"A(0).jpg", "0"}, {"A(10).jpg", "10"}, {"A(2).jpg", "2"}},
                      {}, {},
                      {"A.jpg"}, {{"A.jpg", "0"}},
                      {{"A(0).jpg", "A(2).jpg", "A(10).jpg"}}},
        // Names are compared literally: brackets and an asterisk are no pattern.
        SelectionCase{"NamesAreLiteral", true, 1,
                      {{"x[1]*(0).jpg", "x0"}, {"x[1]*(1).jpg", "x1"}, {"x1(0).jpg", "y"}},
                      {}, {{"x[1]*(1).jpg", 1}},
                      {"x1.jpg", "x[1]*.jpg"}, {{"x1.jpg", "y"}, {"x[1]*.jpg", "x1"}},
                      {{"x1(0).jpg"}, {"x[1]*(0).jpg", "x[1]*(1).jpg"}}},
        // A(2)(0).jpg and A(2)(1).jpg belong to the person A(2) only.
        SelectionCase{"PersonWhoseNameEndsInANumber", true, 1,
                      {{"A(0).jpg", "a0"}, {"A(1).jpg", "a1"}, {"A(2)(0).jpg", "b0"}, {"A(2)(1).jpg", "b1"}},
                      {}, {},
                      {"A.jpg", "A(2).jpg"}, {{"A.jpg", "a0"}, {"A(2).jpg", "b0"}},
                      {{"A(0).jpg", "A(1).jpg"}, {"A(2)(0).jpg", "A(2)(1).jpg"}}},
        SelectionCase{"NoFirstCropNoPerson", true, 1, {{"A(1).jpg", "a1"}}, {}, {}, {}, {}, {}},
        // Crops left in the folder by an earlier run that failed take no part.
        SelectionCase{"CropsOfAnEarlierRunArePassedOver", false, 1,
                      {{"pserson_1_(0).jpg", "1.jpg"}},
                      {"pserson_1_(1).jpg", "pserson_2_(0).jpg"}, {{"pserson_1_(1).jpg", 9}},
                      {"pserson_1_.jpg"}, {{"pserson_1_.jpg", "1.jpg"}},
                      {{"pserson_1_(0).jpg"}}},
        // A with two kept gives A(1).jpg, which the person A(1) with one kept would take as well.
        SelectionCase{"AFinalNameTakenEarlierIsNotReused", true, 2,
                      {{"A(0).jpg", "a0"}, {"A(1).jpg", "a1"}, {"A(1)(0).jpg", "c0"}},
                      {}, {},
                      {"A(1).jpg", "A(2).jpg", "A(1)(2).jpg"}, {{"A(1).jpg", "a0"}, {"A(2).jpg", "a1"}, {"A(1)(2).jpg", "c0"}},
                      {{"A(0).jpg", "A(1).jpg"}, {"A(1)(0).jpg"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The plates flag decides both the number of the stop point and the ending of the progress text;
// the two rows pin each pair.
struct ProgressCase {
    bool withPlates;
    int stopPoint;
    const char* ending;
};

TEST(SelectionProgress, PerPersonStopPointThenText) {
    for (const ProgressCase& c : {ProgressCase{true, 2, "人"}, ProgressCase{false, 5, ""}}) {
        TempDir aiTmp;
        WorkList list;
        // Five crops but four persons: D has two, so a count by crops would give five steps and a
        // total of 5.
        for (const char* crop : {"A(0).jpg", "B(0).jpg", "C(0).jpg", "D(0).jpg", "D(1).jpg"}) {
            kadrello::test::writeFile(aiTmp / crop, "crop");
            list.realPath_taiou[crop] = crop;
        }
        Names events;
        ChoiceRunHooks hooks;
        // The message ends in a space because the progress text follows it directly.
        hooks.dirMessage = "[ﾌｫﾙﾀﾞ2/3] ";
        // Both hooks write to the same list, which makes the order between a stop point and a text
        // part of the check.
        hooks.stopPoint = [&](int n) { events.push_back("stop " + std::to_string(n)); };
        hooks.progress = [&](const std::string& text) { events.push_back(text); };
        ScriptedChoice choice;
        selectBestPhotographs(c.withPlates, 1, aiTmp.path(), list, hooks, choice.chooser());
        Names expected;
        // For each person the stop point comes first, then the text, with the total already known
        // at the first person. The comparison is exact, so a further event after the last person
        // would fail.
        for (int p = 1; p <= 4; ++p) {
            expected.push_back("stop " + std::to_string(c.stopPoint));
            expected.push_back("[ﾌｫﾙﾀﾞ2/3] 写真の選別処理中" + std::to_string(p) + "/4" + c.ending);
        }
        EXPECT_EQ(events, expected);
    }
}

TEST(PersonalFiles, EveryGroupedPhotographIsWrittenNamedAndEntered) {
    TempDir aiTmp;
    // Rows come first here, so the picture is 354 wide and 472 high. The three channels differ
    // widely, so that swapped blue and red would miss by 190, far outside the tolerance below.
    const cv::Mat crop(472, 354, CV_8UC3, cv::Scalar(30, 160, 220));
    const std::vector<Person> persons = {
        {GroupedPhoto{{}, {}, "IMG_1.JPG", crop}, GroupedPhoto{{}, {}, "IMG_2.JPG", crop}},
        {GroupedPhoto{{}, {}, "sub/IMG_3.JPG", crop}},
    };
    WorkList list;
    Names events;
    ChoiceRunHooks hooks;
    hooks.stopPoint = [&](int n) { events.push_back("stop " + std::to_string(n)); };
    hooks.progress = [&](const std::string& text) { events.push_back(text); };
    writePersonalFiles(persons, aiTmp.path(), list, hooks);
    // Persons count from 1 and their photographs from 0. The selection depends on the (0): the
    // table has a row in which a person without that crop is dropped.
    EXPECT_EQ(list.doList, (Names{"pserson_1_(0).jpg", "pserson_1_(1).jpg", "pserson_2_(0).jpg"}));
    // The source keeps its subfolder, while the crop's own name carries none of it.
    EXPECT_EQ(list.realPath_taiou, (Sources{{"pserson_1_(0).jpg", "IMG_1.JPG"},
                                           {"pserson_1_(1).jpg", "IMG_2.JPG"},
                                           {"pserson_2_(0).jpg", "sub/IMG_3.JPG"}}));
    // The text appears once per person, before that person's photographs, and the stop point is
    // passed once per photograph: two for the first person, one for the second.
    EXPECT_EQ(events, (Names{"個人別に写真データ整理中 1/2", "stop 4", "stop 4", "個人別に写真データ整理中 2/2", "stop 4"}));
    for (const auto& name : list.doList) {
        const cv::Mat written = render::my_imread(aiTmp / name).image;
        EXPECT_EQ(written.size(), cv::Size(354, 472)) << name;
        // JPEG is lossy, so each channel may be off by a little; the norm takes the largest single
        // difference.
        EXPECT_LT(cv::norm(written, crop, cv::NORM_INF), 3) << name;
    }
}

// The whole step with model files of the expected shapes in a models folder: the pair model's face
// points are the mean grey of each half of the pair image, every eye point is 1, so the brightest crop
// of a person is the best.
class SelectionWithModels : public ::testing::Test {
protected:
    void SetUp() override {
        // Two blocks of 512 x 512 weights, one per half of the pair image. In each block the
        // weights outside its half stay 0 and those inside are 1 / 131072, one over the pixels of
        // the half, so a half filled with grey 200 sums to 200.
        std::vector<float> halves(2 * 512 * 512, 0.0f);
        for (int row = 0; row < 512; ++row)
            for (int col = 0; col < 512; ++col) halves[(col < 256 ? 0 : 512 * 512) + row * 512 + col] = 1.0f / (256 * 512);
        writeModel(kIdentityModelFile,
                   test::scoringModelBytes(512, 512, 2 * plates::kLandmarkValues, halves,
                                           std::vector<float>(2 * 2 * plates::kLandmarkValues, 0.0f), {0, 0}));
        // With all weights 0 the eye points do not depend on the picture, which leaves the ranking
        // to the pair model.
        writeModel(plates::kEyeModelFile,
                   test::scoringModelBytes(256, 256, plates::kLandmarkValues, std::vector<float>(2 * 256 * 256, 0.0f),
                                           std::vector<float>(2 * plates::kLandmarkValues, 0.0f), {0, 1}));
    }

    // Crops as the plate naming leaves them.
    void addPlateCrops() {
        // The grey values are out of step with the numbering, so keeping crops in name order would
        // give a wrong result: the best of A is A(1), then A(2), then A(0).
        for (const auto& [crop, grey] : std::map<std::string, int>{{"A(0).jpg", 80}, {"A(1).jpg", 200}, {"A(2).jpg", 140},
                                                                    {"B(0).jpg", 60}}) {
            render::my_imwrite(aiTmp / crop, cv::Mat(472, 354, CV_8UC3, cv::Scalar::all(grey)), true);
            list.doList.push_back(crop);
            list.realPath_taiou[crop] = "src_" + crop;
        }
    }

    void writeModel(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Built from a range because model bytes contain zeros, at which a string made from a
        // plain pointer would end.
        kadrello::test::writeFile(models / name, std::string(bytes.begin(), bytes.end()));
    }

    // The models returned refer to this fixture through the captured pointer and the counter, so
    // they must not outlive the test.
    plates::ScoringModels scoringModels() {
        struct AnyFace final : plates::ScoringLandmarker {
            explicit AnyFace(int& calls) : calls(calls) {}
            // A reference, because the counting happens in a const method and the total has to be
            // readable in the fixture.
            int& calls;
            std::optional<std::vector<float>> landmarks(const cv::Mat&) const override {
                ++calls;
                // The same points for every picture, so the landmarks cannot favour one crop over
                // another.
                return std::vector<float>(plates::kLandmarkValues, 0.5f);
            }
        };
        return plates::ScoringModels([this] { return std::make_shared<AnyFace>(landmarkerCalls); },
                                     [this] { return std::shared_ptr<ml::TfliteModel>(ml::TfliteModel::fromFile(models / plates::kEyeModelFile)); });
    }

    std::unique_ptr<ml::TfliteModel> pairModel(const std::string& name) {
        auto model = ml::TfliteModel::fromFile(models / name);
        // TensorFlow Lite needs its tensors allocated before an input can be filled or the model
        // run.
        model->allocate_tensors();
        return model;
    }

    TempDir aiTmp, models;
    WorkList list;
    int landmarkerCalls = 0;
};

TEST_F(SelectionWithModels, TheBrightestCropOfEachPersonIsKept) {
    addPlateCrops();
    plates::ScoringModels shared = scoringModels();
    // The pair model is a temporary that lives until the end of this statement, which covers the
    // whole call.
    chooseBestPhotographs(true, SelectionMode{"showmei", 2}, aiTmp.path(), *pairModel(kIdentityModelFile), list, {},
                          shared);
    // A keeps two and gets numbers; B has one crop and gets the plain name although the limit is
    // 2. The numbers follow the rank, and match the old crop names here just because of the greys
    // chosen.
    EXPECT_EQ(list.doList, (Names{"A(1).jpg", "A(2).jpg", "B.jpg"}));
    EXPECT_EQ(list.realPath_taiou,
              (Sources{{"A(1).jpg", "src_A(1).jpg"}, {"A(2).jpg", "src_A(2).jpg"}, {"B.jpg", "src_B(0).jpg"}}));
    // A's three crops meet in three pairs, and each is measured once; B's one crop is not compared.
    EXPECT_EQ(landmarkerCalls, 3);
}

TEST_F(SelectionWithModels, TheSmileModeReadsItsOwnModelFile) {
    addPlateCrops();
    plates::ScoringModels shared = scoringModels();
    try {
        // The models folder holds the identity and eye models but no smile model, so the refusal
        // must name that file. An exception of another type would not be caught here and would
        // fail the test.
        loadRunModels("AI笑顔(1枚)", true, {models.path(), {}, &shared});
        FAIL() << "no error";
    } catch (const RunModelRefusal& e) {
        EXPECT_NE(std::string(e.what()).find(kSmileModelFile), std::string::npos) << e.what();
    }
    // The same folder is enough for the identity mode, which shows that the refusal above came
    // from the mode and not from the folder.
    EXPECT_TRUE(loadRunModels("AI証明(1枚)", true, {models.path(), {}, &shared})->pairModel);
}

// Without plates: five photographs, of which one has no face and one is too dark; the other three show
// the same face, so they make one person, and the brightest of their crops is kept.
TEST_F(SelectionWithModels, GroupedPersonsGetTheirBestPhotograph) {
    test::writeGroupingModels(models.path());
    cv::Mat face(500, 400, CV_8UC3);
    // One noise picture serves as the face in all photographs with a face. With the same box each
    // time, their descriptors are equal and they fall into one person.
    cv::randu(face, cv::Scalar::all(0), cv::Scalar::all(255));
    // There is no entry for noface.jpg, as the loader returns before looking it up; a lookup of a
    // missing name would throw.
    const std::map<std::string, int> cropGrey = {{"a.jpg", 200}, {"b.jpg", 250}, {"dark.jpg", 100}, {"c.jpg", 150}};
    Names loaded;
    const LoadForGrouping load = [&](const std::string& file) -> std::optional<LoadedForGrouping> {
        loaded.push_back(file);
        if (file == "noface.jpg") return std::nullopt;
        return LoadedForGrouping{face, dlib::rectangle(100, 100, 299, 299),
                                 cv::Mat(472, 354, CV_8UC3, cv::Scalar::all(cropGrey.at(file)))};
    };
    Names stops;
    ChoiceRunHooks hooks;
    hooks.stopPoint = [&](int n) { stops.push_back(std::to_string(n)); };
    plates::ScoringModels shared = scoringModels();
    groupAndChoose({"a.jpg", "noface.jpg", "b.jpg", "dark.jpg", "c.jpg"}, load, SelectionMode{"showmei", 1},
                   aiTmp.path(), *DescriptorModels::load(models.path()), *pairModel(kIdentityModelFile), list, hooks,
                   shared);
    EXPECT_EQ(list.doList, Names{"pserson_1_.jpg"});
    EXPECT_EQ(list.realPath_taiou, (Sources{{"pserson_1_.jpg", "b.jpg"}}));
    // Stop 3 is passed for all five photographs, also the two that drop out; stop 4 for the three
    // crops written; stop 5 once, for the single person.
    EXPECT_EQ(stops, (Names{"3", "3", "3", "3", "3", "4", "4", "4", "5"}));
    // Each photograph is loaded once, in the order given.
    EXPECT_EQ(loaded, (Names{"a.jpg", "noface.jpg", "b.jpg", "dark.jpg", "c.jpg"}));
}

TEST(ForGrouping, TheLoadersFaceImageBoxAndASelectionCrop) {
    face::LoadedPhoto loaded;
    loaded.outcome = face::LoadOutcome::NoFace;
    const auto builtin = sizes::makeSinglePhotoEntry(sizes::makeBuiltinPhotoSize(), {1.5, 2.0});
    const PhotoParams params{{sizes::kBuiltinSizeName, {}}};
    // The outcome alone decides this: the photograph has no pictures yet, so nothing may be read
    // from them first.
    EXPECT_FALSE(forGrouping(loaded, params, *builtin));

    loaded.outcome = face::LoadOutcome::Loaded;
    // The resized picture is 300 x 400 and the original twice that, so using the wrong one would
    // show in the checks below.
    loaded.resizedImg = cv::Mat(400, 300, CV_8UC3, cv::Scalar(40, 120, 200));
    cv::resize(loaded.resizedImg, loaded.originalImg, {600, 800});
    loaded.rect = dlib::rectangle(100, 120, 199, 219);
    loaded.cuttingInfo = CuttingInfo{150, 170, 0.0, 4.0};
    const auto forIt = forGrouping(loaded, params, *builtin);
    ASSERT_TRUE(forIt);
    // Comparing the data pointers proves that the resized picture is handed on without a copy. The
    // box is passed on unchanged too, so it must be in that picture's coordinates.
    EXPECT_EQ(forIt->faceImage.data, loaded.resizedImg.data);
    EXPECT_EQ(forIt->face, loaded.rect);
    // The same size as the crops the other tests write for the scoring.
    EXPECT_EQ(forIt->cropBgr.size(), cv::Size(354, 472));
    EXPECT_EQ(forIt->cropBgr.type(), CV_8UC3);
}

}  // namespace
}  // namespace kadrello::batch
