// Background replacement: the segmentation path, the compositing arithmetic with fringe removal, and
// the matting path with a matting model of the specified tensor shapes or the stand-in.
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/resource_folder.h"
#include "ml/model_contracts.h"
#include "ml/model_error.h"
#include "ml/person_segmenter.h"
#include "ml/portrait_matting.h"
#include "ml/support/matting_models.h"
#include "ml/support/tiny_tflite.h"
#include "render/background.h"
#include "render/image_io.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

using render::BackgroundChoice;
using render::compositeOverBackground;
using render::mediaPipeSeg;

const cv::Vec3b kGreen(0, 255, 0);

// A resource folder of the test's own, with the shipped segmentation model and, when given, a
// matting model; the previous folder comes back at the end of the test.
class ModelFolder {
public:
    // `segmenter`: a segmentation model in place of the shipped one.
    explicit ModelFolder(const std::vector<uint8_t>& matting = {}, const std::vector<uint8_t>& segmenter = {})
        : previous_(resourceFolder()) {
        std::filesystem::create_directories(dir_.path() / "models");
        if (segmenter.empty())
            std::filesystem::copy_file(resourceFile("models/selfie_segmenter.tflite"),
                                       dir_.path() / "models" / "selfie_segmenter.tflite");
        else
            writeFile(dir_.path() / "models" / "selfie_segmenter.tflite", std::string(segmenter.begin(), segmenter.end()));
        if (!matting.empty())
            writeFile(dir_.path() / "models" / "modnet.tflite", std::string(matting.begin(), matting.end()));
        setResourceFolder(dir_.path());
    }
    ~ModelFolder() { setResourceFolder(previous_); }

private:
    TempDir dir_;
    std::filesystem::path previous_;
};

// A matting model with the expected shapes: 1×3×512×512 in (channel first), 1×512×512×1 out, whose
// matte is `gain` × the red channel in 0..1.
std::vector<uint8_t> redChannelMattingModel(std::vector<int> inputShape = {1, 3, 512, 512}, float gain = 1.0f) {
    TinyTflite m;
    const int in = m.tensor("input", inputShape);
    const int perm = m.intConstant("perm", {4}, {0, 2, 3, 1});
    const int nhwc = m.tensor("nhwc", {inputShape[0], inputShape[2], inputShape[3], inputShape[1]});
    const int weights = m.floatConstant("w", {1, 1, 1, 3}, {gain, 0.0f, 0.0f});
    const int matte = m.tensor("matte", {inputShape[0], inputShape[2], inputShape[3], 1});
    m.addOperator(op::Transpose, {in, perm}, {nhwc});
    m.addOperator(op::Conv2d, {nhwc, weights, -1}, {matte}, {1, {{1, OptionField::Int, 1}, {2, OptionField::Int, 1}}});
    m.setInputs({in});
    m.setOutputs({matte});
    return m.bytes();
}

cv::Mat readPhoto(const std::string& path) {
    return render::my_imread(path).image;
}

TEST(FringeStrengthTest, FollowsTheSpinnerText) {
    EXPECT_EQ(render::fringeStrength("ﾆｼﾞﾐ除去無"), 0.0);
    EXPECT_EQ(render::fringeStrength("ﾆｼﾞﾐ除去弱"), 0.2);
    EXPECT_EQ(render::fringeStrength("ﾆｼﾞﾐ除去中"), 0.4);
    EXPECT_EQ(render::fringeStrength("ﾆｼﾞﾐ除去強"), 0.6);
    EXPECT_EQ(render::fringeStrength("ﾆｼﾞﾐ除去最強"), 0.9);
    EXPECT_EQ(render::fringeStrength(""), 0.0);
    EXPECT_EQ(render::fringeStrength("ニジミ除去強"), 0.0);  // full-width katakana is another text
}

TEST(PaintBackgroundGreenTest, OnlyCategory255BecomesPureGreen) {
    cv::Mat image(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
    image.at<cv::Vec3b>(1, 2) = cv::Vec3b(0, 254, 1);
    const cv::Mat category = (cv::Mat_<uchar>(2, 3) << 255, 0, 1, 254, 255, 0);
    const cv::Mat out = render::paintBackgroundGreen(image, category);
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), kGreen);
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1), kGreen);
    for (const auto& p : {cv::Point(1, 0), cv::Point(2, 0), cv::Point(0, 1), cv::Point(2, 1)})
        EXPECT_EQ(out.at<cv::Vec3b>(p), image.at<cv::Vec3b>(p)) << p;
}

// A 20 × 20 picture whose `backgroundPixels` first pixels (row by row) are old background (matte 0,
// colour 40, 80, 120); the rest is the person (100, 150, 200) with matte 1, except the probes set by
// each test.
struct Fixture {
    cv::Mat image = cv::Mat(20, 20, CV_8UC3, cv::Scalar(100, 150, 200));
    cv::Mat matte = cv::Mat(20, 20, CV_32F, cv::Scalar(1.0f));
    cv::Mat background = cv::Mat(20, 20, CV_8UC3, cv::Scalar(10, 20, 30));
    explicit Fixture(int backgroundPixels, float backgroundMatte = 0.0f) {
        for (int i = 0; i < backgroundPixels; ++i) {
            image.at<cv::Vec3b>(i / 20, i % 20) = cv::Vec3b(40, 80, 120);
            matte.at<float>(i / 20, i % 20) = backgroundMatte;
        }
    }
};

const cv::Point kProbe(10, 15);

TEST(CompositeTest, HalfMatteLosesStrengthTimesSpillOnlyAboveOneHundredBackgroundPixels) {
    struct Case { int backgroundPixels; double strength; cv::Vec3b expected; float backgroundMatte = 0.0f; };
    // fg' = fg − spill × strength at m 0.5; out = trunc(0.5 fg' + 0.5 bg).
    const Case cases[] = {
        {101, 0.9, cv::Vec3b(37, 49, 61)},   // fg' = (64, 78, 92)
        {101, 0.6, cv::Vec3b(43, 61, 79)},   // fg' = (76, 102, 128)
        {101, 0.4, cv::Vec3b(47, 69, 91)},   // fg' = (84, 118, 152)
        {101, 0.2, cv::Vec3b(51, 77, 103)},  // fg' = (92, 134, 176)
        {101, 0.0, cv::Vec3b(55, 85, 115)},
        {100, 0.9, cv::Vec3b(55, 85, 115)},  // too little old background: no fringe removal
        {0, 0.9, cv::Vec3b(55, 85, 115)},
        {101, 0.9, cv::Vec3b(37, 49, 61), 0.049f},  // a matte just below 0.05 is still old background
        {101, 0.9, cv::Vec3b(55, 85, 115), 0.05f},  // 0.05 is not
    };
    for (const auto& c : cases) {
        Fixture f(c.backgroundPixels, c.backgroundMatte);
        f.matte.at<float>(kProbe) = 0.5f;
        const cv::Mat out = compositeOverBackground(f.image, f.matte, f.background, c.strength);
        SCOPED_TRACE(::testing::Message() << c.backgroundPixels << " pixels of matte " << c.backgroundMatte
                                          << ", strength " << c.strength);
        EXPECT_EQ(out.at<cv::Vec3b>(kProbe), c.expected);
        // Pure person and pure old background lose nothing.
        EXPECT_EQ(out.at<cv::Vec3b>(19, 19), cv::Vec3b(100, 150, 200));
        if (c.backgroundPixels > 0 && c.backgroundMatte == 0.0f) EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));
    }
}

TEST(CompositeTest, FringeRemovalClipsTheForegroundAtZero) {
    Fixture f(150);
    f.image.at<cv::Vec3b>(kProbe) = cv::Vec3b(20, 200, 100);  // blue below the spill of 40 × 0.9
    f.matte.at<float>(kProbe) = 0.5f;
    const cv::Mat out = compositeOverBackground(f.image, f.matte, f.background, 0.9);
    // fg' = (max(20 − 36, 0), 200 − 72, 100 − 108 → 0) = (0, 128, 0); out = (5, 74, 15).
    EXPECT_EQ(out.at<cv::Vec3b>(kProbe), cv::Vec3b(5, 74, 15));
}

// A matte outside 0..1 (the bicubic scaling overshoots near sharp edges) is clamped before the blend:
// the person is kept as it was, the background is the chosen one; a value that is no number counts as
// background, so nothing undefined reaches a byte.
TEST(CompositeTest, TheMatteIsClampedToZeroToOneAndNoNumberIsBackground) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case { float matte; cv::Vec3b expected; };
    // Person (250, 150, 5) over the background (10, 20, 30).
    const Case cases[] = {
        {1.2f, cv::Vec3b(250, 150, 5)},  // not brightened to 255
        {inf, cv::Vec3b(250, 150, 5)},
        {-0.2f, cv::Vec3b(10, 20, 30)},  // not darkened
        {-inf, cv::Vec3b(10, 20, 30)},
        {nan, cv::Vec3b(10, 20, 30)},
        {0.25f, cv::Vec3b(70, 52, 23)},  // 0.25 × 250 + 0.75 × 10 = 70; 0.25 × 5 + 0.75 × 30 = 23.75 → 23
    };
    for (const Case& c : cases) {
        Fixture f(0);
        f.image.at<cv::Vec3b>(0, 0) = cv::Vec3b(250, 150, 5);
        f.matte.at<float>(0, 0) = c.matte;
        const cv::Mat out = compositeOverBackground(f.image, f.matte, f.background, 0.0);
        EXPECT_EQ(out.at<cv::Vec3b>(0, 0), c.expected) << "matte " << c.matte;
    }
}

// Left half red 0 (matte 0), right half red 255 (matte 1), blue and red unequal so that a channel
// mix-up shows.
cv::Mat halfAndHalf(cv::Size size) {
    cv::Mat image(size, CV_8UC3, cv::Scalar(200, 50, 0));
    image(cv::Rect(size.width / 2, 0, size.width - size.width / 2, size.height)) = cv::Scalar(0, 50, 255);
    return image;
}

TEST(MattingPathTest, UsesTheInstalledMattingModelChannelFirst) {
    ModelFolder folder(redChannelMattingModel());
    ASSERT_TRUE(ml::mattingModelInstalled());
    const cv::Mat image = halfAndHalf({512, 512});
    const cv::Mat chosen(30, 40, CV_8UC3, cv::Scalar(1, 2, 3));

    const cv::Mat slot = mediaPipeSeg(image, "smooth", false, {chosen, "ﾆｼﾞﾐ除去最強"});
    EXPECT_EQ(slot.at<cv::Vec3b>(100, 100), cv::Vec3b(1, 2, 3));     // old background replaced
    EXPECT_EQ(slot.at<cv::Vec3b>(100, 400), cv::Vec3b(0, 50, 255));  // person kept (matte 1: no fringe)

    // A selection crop: plain grey 190 whatever background is chosen and whatever the mode.
    const cv::Mat crop = mediaPipeSeg(image, "normal", true, {chosen, "ﾆｼﾞﾐ除去最強"});
    EXPECT_EQ(crop.at<cv::Vec3b>(100, 100), cv::Vec3b(190, 190, 190));
    EXPECT_EQ(crop.at<cv::Vec3b>(100, 400), cv::Vec3b(0, 50, 255));

    // Other sizes go through the 512 × 512 model and a bicubic matte back.
    const cv::Mat wide = mediaPipeSeg(halfAndHalf({300, 200}), "smooth", true);
    EXPECT_EQ(wide.size(), cv::Size(300, 200));
    EXPECT_EQ(wide.at<cv::Vec3b>(100, 20), cv::Vec3b(190, 190, 190));
    EXPECT_EQ(wide.at<cv::Vec3b>(100, 280), cv::Vec3b(0, 50, 255));
}

// Through the model: with the gain 255/128 the matte is exactly 0 for red 0, 0.5 for red 64 and 1 for
// red 128. The picture is 512 × 512, so neither resize changes a value.
TEST(MattingPathTest, CompositeValuesThroughTheModelForEachStrength) {
    ModelFolder folder(redChannelMattingModel({1, 3, 512, 512}, 255.0f / 128.0f));
    const cv::Point probe(300, 300);
    auto picture = [&](int oldBackgroundPixels) {
        cv::Mat image(512, 512, CV_8UC3, cv::Scalar(101, 151, 128));  // the person: matte 1
        for (int i = 0; i < oldBackgroundPixels; ++i) image.at<cv::Vec3b>(0, i) = cv::Vec3b(40, 80, 0);
        image.at<cv::Vec3b>(probe) = cv::Vec3b(101, 151, 64);  // matte 0.5
        return image;
    };
    const cv::Mat chosen(7, 5, CV_8UC3, cv::Scalar(12, 22, 31));
    struct Case { int oldBackgroundPixels; const char* strength; bool forAi; cv::Vec3b expected; };
    // Spill (40, 80, 0); at the probe trunc(0.5 × (fg − spill × strength) + 0.5 × background).
    const Case cases[] = {
        {101, "ﾆｼﾞﾐ除去最強", false, cv::Vec3b(38, 50, 47)},
        {101, "ﾆｼﾞﾐ除去強", false, cv::Vec3b(44, 62, 47)},
        {101, "ﾆｼﾞﾐ除去中", false, cv::Vec3b(48, 70, 47)},
        {101, "ﾆｼﾞﾐ除去弱", false, cv::Vec3b(52, 78, 47)},
        {101, "ﾆｼﾞﾐ除去無", false, cv::Vec3b(56, 86, 47)},
        {101, "unknown text", false, cv::Vec3b(56, 86, 47)},
        {100, "ﾆｼﾞﾐ除去最強", false, cv::Vec3b(56, 86, 47)},   // 100 pixels are not enough
        {101, "ﾆｼﾞﾐ除去最強", true, cv::Vec3b(145, 170, 127)},  // grey 190, no fringe removal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.oldBackgroundPixels << " " << c.strength << " " << c.forAi);
        const cv::Mat out = mediaPipeSeg(picture(c.oldBackgroundPixels), "smooth", c.forAi, {chosen, c.strength});
        EXPECT_EQ(out.at<cv::Vec3b>(probe), c.expected);
        EXPECT_EQ(out.at<cv::Vec3b>(0, 0), c.forAi ? cv::Vec3b(190, 190, 190) : cv::Vec3b(12, 22, 31));
        EXPECT_EQ(out.at<cv::Vec3b>(400, 400), cv::Vec3b(101, 151, 128));
    }
}

// The matte of the red channel in 0..1 laid out as `matte` (1×1×H×W, or 1×H×W×C with the red channel
// first and the other channels 0), from the channel-first picture; H below 512 takes every other row.
std::vector<uint8_t> redMatteLaidOut(const std::vector<int>& matte) {
    const bool channelFirst = matte[1] == 1;
    const int rows = channelFirst ? matte[2] : matte[1], cols = channelFirst ? matte[3] : matte[2];
    const int channels = channelFirst ? 1 : matte[3];
    TinyTflite m;
    const int in = m.tensor("input", {1, 3, 512, 512});
    const int nhwc = m.tensor("nhwc", {1, 512, 512, 3});
    m.addOperator(op::Transpose, {in, m.intConstant("perm", {4}, {0, 2, 3, 1})}, {nhwc});
    std::vector<float> weights(channels * 3, 0.0f);
    weights[0] = 1.0f;
    const int red = m.tensor(channelFirst ? "red" : "matte", {1, rows, cols, channels});
    m.addOperator(op::Conv2d, {nhwc, m.floatConstant("w", {channels, 1, 1, 3}, weights), -1}, {red},
                  {options::Conv2d, {{1, OptionField::Int, 512 / cols}, {2, OptionField::Int, 512 / rows}}});
    int out = red;
    if (channelFirst) {
        out = m.tensor("matte", matte);
        m.addOperator(op::Transpose, {red, m.intConstant("back", {4}, {0, 3, 1, 2})}, {out});
    }
    m.setInputs({in});
    m.setOutputs({out});
    return m.bytes();
}

// Every test matte elsewhere is square and of one channel, so neither a matte read as columns of rows
// nor one read with a step of one value would show there. The picture's right half is the person.
TEST(MattingPathTest, TheMatteIsReadInEachLayoutAsRowsOfItsFirstChannel) {
    const std::vector<std::vector<int>> layouts = {{1, 1, 256, 512}, {1, 512, 512, 2}, {1, 256, 512, 3}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(ml::shapeWords(layout));
        ModelFolder folder(redMatteLaidOut(layout));
        const cv::Mat matte = ml::modelMatte(halfAndHalf({512, 512}));
        ASSERT_EQ(matte.size(), cv::Size(512, 512));
        for (const int y : {100, 101, 300})
            for (const auto& [x, person] : {std::pair{100, 0.0f}, std::pair{101, 0.0f}, std::pair{400, 1.0f}, std::pair{401, 1.0f}})
                EXPECT_NEAR(matte.at<float>(y, x), person, 1e-5) << "at (" << x << ", " << y << ")";
    }
}

// Another input than the picture the program feeds is refused by its shape, in the words of the model
// box; unchecked, the model failed at every photograph with the runtime's own error.
TEST(MattingPathTest, AMattingModelOfAnotherInputIsRefusedNamingTheModelAndTheShape) {
    struct Case { std::vector<uint8_t> model; const char* reason; };
    const Case cases[] = {
        {redChannelMattingModel({1, 3, 256, 256}), "入力が 1×3×512×512 の画像ひとつ ではなく 1×3×256×256 です"},
        {channelLastInputMattingModel(), "入力が 1×3×512×512 の画像ひとつ ではなく 1×512×512×3 です"},
    };
    for (const Case& c : cases) {
        ModelFolder folder(c.model);
        try {
            mediaPipeSeg(halfAndHalf({64, 64}), "smooth", true);
            ADD_FAILURE() << "no error for " << c.reason;
        } catch (const ml::ModelRefusal& e) {
            EXPECT_EQ(e.file(), "modnet.tflite") << e.what();
            EXPECT_EQ(e.reason(), c.reason) << e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not refused by its shape: " << e.what();
        }
    }
}

// A matte that is no number, or infinite, in any cell is the model's failure, named in the error: one
// such cell spread over the slot as a black hole, an infinite one made the whole person black.
TEST(MattingPathTest, AMatteThatIsNoNumberOrInfiniteIsRefusedNamingTheModel) {
    for (const float gain : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        ModelFolder folder(redChannelMattingModel({1, 3, 512, 512}, gain));
        try {
            mediaPipeSeg(cv::Mat(64, 64, CV_8UC3, cv::Scalar(1, 2, 3)), "smooth", true);
            ADD_FAILURE() << "no error for gain " << gain;
        } catch (const ml::ModelError& e) {
            EXPECT_NE(std::string(e.what()).find("modnet.tflite: the matte holds"), std::string::npos) << e.what();
        }
    }
}

// A segmentation model (1×64×64×3 in, 1×64×64×1 out) whose mask is `gain` × the red channel.
std::vector<uint8_t> redChannelSegmenter(float gain) {
    TinyTflite m;
    const int in = m.tensor("input", {1, 64, 64, 3});
    const int weights = m.floatConstant("w", {1, 1, 1, 3}, {gain, 0.0f, 0.0f});
    const int mask = m.tensor("mask", {1, 64, 64, 1});
    m.addOperator(op::Conv2d, {in, weights, -1}, {mask}, {1, {{1, OptionField::Int, 1}, {2, OptionField::Int, 1}}});
    m.setInputs({in});
    m.setOutputs({mask});
    return m.bytes();
}

// The same for the segmentation mask, on both of its paths: the green background and the stand-in
// matte. An infinite mask would pass the person test everywhere, one that is no number nowhere.
TEST(MattingPathTest, ASegmentationMaskThatIsNoNumberOrInfiniteIsRefusedNamingTheModel) {
    const cv::Mat picture(64, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    for (const float gain : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        ModelFolder folder({}, redChannelSegmenter(gain));
        for (const char* mode : {"normal", "smooth"}) {
            try {
                mediaPipeSeg(picture, mode, false, {cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)), ""});
                ADD_FAILURE() << "no error for gain " << gain << " in mode " << mode;
            } catch (const ml::ModelError& e) {
                EXPECT_NE(std::string(e.what()).find("selfie_segmenter.tflite: the mask holds"), std::string::npos)
                    << e.what();
            }
        }
    }
    ModelFolder sound({}, redChannelSegmenter(1.0f));
    EXPECT_EQ(mediaPipeSeg(picture, "normal").size(), picture.size());
}

TEST(MattingPathTest, NeedsABackgroundImageUnlessForSelection) {
    ModelFolder folder(redChannelMattingModel());
    EXPECT_THROW(mediaPipeSeg(halfAndHalf({64, 64}), "smooth", false, {cv::Mat(), "ﾆｼﾞﾐ除去無"}), ValueError);
}

std::vector<std::pair<cv::Point, bool>> astronautPoints() {
    std::ifstream in(dataFile("ml/portrait_points.txt"));
    std::vector<std::pair<cv::Point, bool>> points;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string path, label;
        cv::Point p;
        if (line.empty() || line[0] == '#' || !(fields >> path >> p.x >> p.y >> label)) continue;
        if (path.find("astronaut") != std::string::npos) points.push_back({p, label == "person"});
    }
    return points;
}

// Without a matting model the stand-in matte from the person segmentation is used.
TEST(MattingPathTest, StandInKeepsThePersonAndReplacesTheBackground) {
    ModelFolder folder;
    ASSERT_FALSE(ml::mattingModelInstalled());
    const cv::Mat photo = readPhoto("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    ASSERT_FALSE(photo.empty());
    const cv::Mat blue(10, 10, CV_8UC3, cv::Scalar(255, 0, 0));
    const cv::Mat out = mediaPipeSeg(photo, "smooth", false, {blue, "ﾆｼﾞﾐ除去中"});
    const auto points = astronautPoints();
    ASSERT_FALSE(points.empty());
    for (const auto& [p, person] : points) {
        const cv::Vec3i got = out.at<cv::Vec3b>(p), before = photo.at<cv::Vec3b>(p);
        if (person)
            EXPECT_LE(cv::norm(got - before, cv::NORM_INF), 3) << p;
        else
            EXPECT_LE(cv::norm(got - cv::Vec3i(255, 0, 0), cv::NORM_INF), 3) << p;
    }
}

TEST(SegmentationPathTest, PaintsTheSegmentersBackgroundGreen) {
    ModelFolder folder;
    const cv::Mat photo = readPhoto("/usr/share/doc/opencv-doc/examples/data/messi5.jpg");
    ASSERT_FALSE(photo.empty());
    const cv::Mat category = ml::personCategoryMask(photo);
    ASSERT_GT(cv::countNonZero(category == 0), 0);
    ASSERT_GT(cv::countNonZero(category == 255), 0);
    for (const char* mode : {"normal", "anything but smooth"}) {
        const cv::Mat out = mediaPipeSeg(photo, mode);
        int wrong = 0;
        for (int y = 0; y < photo.rows; ++y)
            for (int x = 0; x < photo.cols; ++x) {
                const cv::Vec3b expected = category.at<uchar>(y, x) == 255 ? kGreen : photo.at<cv::Vec3b>(y, x);
                wrong += out.at<cv::Vec3b>(y, x) != expected;
            }
        EXPECT_EQ(wrong, 0) << mode;
    }
}

}  // namespace
}  // namespace kadrello::test
