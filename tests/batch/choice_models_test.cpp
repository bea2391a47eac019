// The selection modes and the check, before a run, of the model files a selection needs.
#include "batch/choice_models.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

namespace kadrello::batch {
namespace {

using kadrello::test::TempDir;

// Each row's text goes through decodeSelection, and the mode that comes out goes on to
// pairModelFile, so the two must agree on the mode names.
TEST(SelectionModes, EveryTextOfTheControl) {
    struct Row {
        const char* text;
        const char* mode;
        int choiceNum;
        const char* pairModel;
    };
    for (const Row& r : {Row{"AI証明(1枚)", "showmei", 1, "20231018_108.tflite"},
                         Row{"AI証明(2枚)", "showmei", 2, "20231018_108.tflite"},
                         Row{"AI笑顔(1枚)", "album", 1, "mesh30.tflite"}, Row{"AI笑顔(2枚)", "album", 2, "mesh30.tflite"},
                         Row{"AI笑顔(3枚)", "album", 3, "mesh30.tflite"}}) {
        const auto mode = decodeSelection(r.text);
        // Stops the test here on an empty result, since the lines below dereference it.
        ASSERT_TRUE(mode) << r.text;
        EXPECT_EQ(mode->shoumeiAlbumMode, r.mode) << r.text;
        EXPECT_EQ(mode->choiceNum, r.choiceNum) << r.text;
        EXPECT_EQ(pairModelFile(mode->shoumeiAlbumMode), r.pairModel) << r.text;
    }
    EXPECT_FALSE(decodeSelection("AIセレクト無し"));
    // The count is matched together with the kind: three is accepted for "album" but gives no mode
    // here, rather than being lowered to two.
    EXPECT_FALSE(decodeSelection("AI証明(3枚)"));
}

TEST(SelectionModelCheck, NamesEveryMissingFileInJapanese) {
    TempDir models;
    // The folder is still empty, so both needed files are reported, the pair model first.
    const auto withPlates = missingSelectionModelsMessage("AI笑顔(2枚)", true, models.path());
    ASSERT_TRUE(withPlates);
    EXPECT_EQ(*withPlates, "「AI笑顔(2枚)」に必要なモデルファイル「mesh30.tflite」、「v2_22.tflite」がありません。"
                           "modelsフォルダに入れてから実行してください。");

    // One byte of content is enough: the check passes without a loadable model.
    kadrello::test::writeFile(models / "20231018_108.tflite", "x");
    kadrello::test::writeFile(models / "v2_22.tflite", "x");
    // mesh30.tflite is still absent, but this selection does not need it.
    EXPECT_FALSE(missingSelectionModelsMessage("AI証明(1枚)", true, models.path()));
    // Without plates the grouping's two files are needed as well.
    const auto grouping = missingSelectionModelsMessage("AI証明(1枚)", false, models.path());
    ASSERT_TRUE(grouping);
    EXPECT_EQ(*grouping, "「AI証明(1枚)」に必要なモデルファイル「varden_face_recognition_resnet_model_v1.dat」、"
                         "「shape_predictor_5_face_landmarks.dat」がありません。modelsフォルダに入れてから実行してください。");
    // The grouping's files are still missing here, yet without a selection nothing is required.
    EXPECT_FALSE(missingSelectionModelsMessage("AIセレクト無し", false, models.path()));
}

}  // namespace
}  // namespace kadrello::batch
