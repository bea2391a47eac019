// The sheet composer: page sizes, the placement arithmetic it adds to the crop primitive, the guides
// and their colour rule, the selection crop, and the clamped paste that sheets share.
#include <gtest/gtest.h>

#include <memory>

#include <opencv2/imgproc.hpp>

#include "core/errors.h"
#include "core/pyarith.h"
#include "render/preview_frame.h"
#include "render/sheet_composer.h"
#include "sizes/size_loader.h"
#include "support/test_support.h"

namespace kadrello::test {
namespace {

using render::ComposeMode;
using render::ComposeOptions;
using render::create_cutImg;

const cv::Vec3b kOutline(0, 0, 85);
const cv::Vec3b kWhite(255, 255, 255);
const cv::Vec3b kLightPhotoGuide(60, 60, 250);
const cv::Vec3b kMarginRed(0, 0, 255);

sizes::outPutSizeClass basicEntry(std::shared_ptr<sizes::photoSizeClass> photo)
{
    sizes::outPutSizeClass entry(photo->name, photo->w, photo->h, 1);
    std::array<double, 2> centre{photo->w / 2, photo->h / 2};
    entry.addPlistByCenter(photo, 0, centre);
    return entry;
}

// A 3 × 4 cm size without head factor or offsets, so that zoom 1 renders the photograph one to one.
std::shared_ptr<sizes::photoSizeClass> plainSize(const std::string& yoko = "", const std::string& tate = "",
                                                 double margin = 0)
{
    return std::make_shared<sizes::photoSizeClass>("3x4", 3.0, 4.0, 1.0, 0, 0, yoko, tate, margin);
}

// The placement that maps a 600 × 800 photograph onto the 600 × 800 preview slot pixel for pixel.
const CuttingInfo kIdentity{300, 400, 0, 1};

PhotoParams adjustments(const std::string& name, PhotoParam param = {})
{
    return {{name, param}};
}

cv::Vec3b at(const cv::Mat& page, int x, int y)
{
    return page.at<cv::Vec3b>(y, x);
}

TEST(SheetComposer, PageIsGreyWhereNoSlotCoversIt)
{
    // A 3 × 4 cm photograph on a 4 × 5 cm entry: the slot (600 × 800 at preview scale, pasted at the
    // bottom-left corner) leaves a grey strip above and to the right; an entry without slots is all grey.
    const cv::Mat photo(800, 600, CV_8UC3, cv::Scalar(10, 20, 30));
    sizes::outPutSizeClass entry("4x5", 4.0, 5.0, 1);
    std::array<double, 2> centre{1.5, 2.0};
    entry.addPlistByCenter(plainSize(), 0, centre);
    ComposeOptions options;
    options.guides = false;
    const cv::Mat page =
        create_cutImg(photo, photo, kIdentity, adjustments("3x4"), entry, ComposeMode::Preview, options).page;
    ASSERT_EQ(page.size(), cv::Size(640, 800));
    const int slotW = static_cast<int>(py::round(640 / 4.0 * 3.0));
    const int slotH = static_cast<int>(py::round(800 / 5.0 * 4.0));
    EXPECT_EQ(at(page, 0, 799), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(at(page, slotW - 1, 800 - slotH), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(at(page, slotW, 799), cv::Vec3b(220, 220, 220));
    EXPECT_EQ(at(page, 0, 800 - slotH - 1), cv::Vec3b(220, 220, 220));

    const sizes::outPutSizeClass empty("empty", 3.0, 4.0, 1);
    const cv::Mat blank =
        create_cutImg(photo, photo, kIdentity, adjustments("3x4"), empty, ComposeMode::Preview, options).page;
    EXPECT_EQ(blank.size(), cv::Size(600, 800));
    EXPECT_EQ(cv::norm(blank, cv::Mat(800, 600, CV_8UC3, cv::Scalar::all(220)), cv::NORM_INF), 0);
}

TEST(SheetComposer, PageSizes)
{
    struct Case {
        double w, h;
        ComposeMode mode;
        cv::Size expected;
    };
    const Case cases[] = {
        {3.0, 4.0, ComposeMode::Preview, {600, 800}},
        {3.5, 4.5, ComposeMode::Preview, {622, 800}},  // round(800 / 4.5 × 3.5) = round(622.2)
        {3.0, 4.0, ComposeMode::SelectionCrop, {354, 472}},
    };
    const cv::Mat photo(800, 600, CV_8UC3, cv::Scalar::all(100));
    ComposeOptions options;
    options.render.replaceWith = [](const cv::Mat& slot, bool, const render::BackgroundChoice&) { return slot; };
    for (const Case& c : cases) {
        auto size = std::make_shared<sizes::photoSizeClass>("s", c.w, c.h, 1.0, 0, 0);
        PhotoParams params{{"s", {}}, {sizes::kBuiltinSizeName, {}}};
        const auto page = create_cutImg(photo, photo, kIdentity, params, basicEntry(size), c.mode, options);
        EXPECT_EQ(page.page.size(), c.expected) << c.w << "×" << c.h;
        EXPECT_EQ(page.aspect.w, c.w);
        EXPECT_EQ(page.aspect.h, c.h);
    }
}

// The preview is 800 rows high: a size more than 16 times as wide as high, or as high as wide, is
// refused as a canvas the preview cannot show, before the width becomes an int (a basic size a billion
// millimetres wide wrapped into a width of some 600 million columns).
TEST(SheetComposer, APreviewWithoutAUsableWidthIsRefused)
{
    struct Case {
        double w, h;
        bool refused;
    };
    const Case cases[] = {
        {1e8, 4.9, true},   {3.9, 1e8, true},  {63.9, 4.0, false}, {64.1, 4.0, true},
        {0.25, 4.0, false}, {0.24, 4.0, true},  {1e300, 1e-300, true},
    };
    const cv::Mat photo(800, 600, CV_8UC3, cv::Scalar::all(100));
    ComposeOptions options;
    options.render.replaceWith = [](const cv::Mat& slot, bool, const render::BackgroundChoice&) { return slot; };
    for (const Case& c : cases) {
        auto size = std::make_shared<sizes::photoSizeClass>("s", c.w, c.h, 1.0, 0, 0);
        const auto compose = [&] {
            return create_cutImg(photo, photo, kIdentity, {{"s", {}}}, basicEntry(size), ComposeMode::Preview, options);
        };
        if (c.refused)
            EXPECT_THROW(compose(), render::CanvasRefused) << c.w << "×" << c.h;
        else
            EXPECT_EQ(compose().page.rows, 800) << c.w << "×" << c.h;
    }
}

// A length whose pixel count does not fit an int fails instead of wrapping into a small size (a width
// of 363640599.362 mm at 300 dpi once gave 413 pixels).
TEST(SheetComposer, LengthsInPixelsNeverWrap)
{
    EXPECT_EQ(render::lengthInPixels(3.0, 300), 354);
    EXPECT_EQ(render::lengthInPixels(-3.0, 300), -354);
    EXPECT_EQ(render::lengthInPixels(18182020, 300), 2147482677);  // just below the int limit
    for (const double cm : {36364059.9362, -36364059.9362, 18182030.0, 1e300})
        EXPECT_THROW(render::lengthInPixels(cm, 300), ValueError) << cm;
}

TEST(SheetComposer, AngleAndZoomFromPlacementAndAdjustment)
{
    const sizes::photoSizeClass photo("s", 3, 4, 0.9, 0, 0);
    struct Case {
        double deg, kaiten, daisyou;
        double angle, zoom;
    };
    const Case cases[] = {
        {-30, 0, 0, 330, 2 * 0.9},
        {-30, 400, 0, 336, 2 * 0.9},
        {-30, -400, 0, 324, 2 * 0.9},
        {10, 0, 402, 10, 2 * 1.9},  // 402 size units add exactly 1 to the head factor
    };
    for (const Case& c : cases) {
        const CuttingInfo placement{0, 0, c.deg, 2.0};
        const PhotoParam param{0, 0, c.kaiten, c.daisyou};
        EXPECT_DOUBLE_EQ(render::slotAngle(placement, param), c.angle);
        EXPECT_DOUBLE_EQ(render::slotZoom(placement, photo, param), c.zoom);
    }
}

// Every basic size of the two size sets that ship with the program, read as the window reads them.
std::vector<sizes::OutputEntryPtr> shippedBasicSizes()
{
    namespace fs = std::filesystem;
    static TempDir settings;
    std::vector<sizes::OutputEntryPtr> basic;
    const std::pair<const char*, const char*> sets[] = {{"setting", "基本設定"}, {"setting2", "マージン無し設定"}};
    for (const auto& [resource, setName] : sets) {
        const fs::path folder = settings / "トリミング設定" / setName;
        fs::create_directories(folder);
        fs::copy_file(fs::path(KADRELLO_RESOURCE_SOURCE_DIR) / resource / "k.csv", folder / "基本サイズ.csv",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(KADRELLO_RESOURCE_SOURCE_DIR) / resource / "f.csv", folder / "多面サイズ.csv",
                      fs::copy_options::overwrite_existing);
        sizes::SizeCatalogue catalogue;
        std::vector<std::string> resolutions{"300dpi"};
        const sizes::SizeLoadResult loaded = sizes::loadSizeCatalogue({settings.path(), setName, {}}, catalogue, resolutions);
        EXPECT_TRUE(loaded.result_flag) << loaded.e_mess;
        for (const sizes::OutputEntryPtr& entry : catalogue.trimingList)
            if (entry->is_kihon == 1)
                basic.push_back(entry);
    }
    return basic;
}

TEST(SheetComposer, TheSizeFactorStaysPositiveAndBoundedOnEveryShippedSize)
{
    // The slider's ends, the change at which the factor reaches zero, and what keys, wheel or a
    // restored record may carry beyond the slider. At or below zero the canvas would be negative or
    // endless and the render would fail; far above it the canvas would shrink to nothing.
    const std::vector<sizes::OutputEntryPtr> entries = shippedBasicSizes();
    ASSERT_GE(entries.size(), 7u);
    const cv::Mat photo(800, 600, CV_8UC3, cv::Scalar(10, 20, 30));
    const CuttingInfo placement{300, 400, 0, 8};
    ComposeOptions options;
    options.guides = false;
    for (const sizes::OutputEntryPtr& entry : entries) {
        const sizes::photoSizeClass& size = *entry->plist.front().photo;
        const double zeroAt = -size.zoom_hosei * 402;
        for (const double daisyou : {-400.0, 400.0, zeroAt, zeroAt - 0.2, -1e9, 1e9}) {
            SCOPED_TRACE(size.name + " daisyou " + std::to_string(daisyou));
            const PhotoParam param{0, 0, 0, daisyou};
            const double zoom = render::slotZoom(placement, size, param);
            EXPECT_GE(zoom, placement.zoom * render::kMinSizeFactor);
            EXPECT_LE(zoom, placement.zoom * render::kMaxSizeFactor);
            const PhotoParams records{{size.name, param}, {sizes::kBuiltinSizeName, param}};
            render::ComposedPage shown;
            EXPECT_NO_THROW(shown = create_cutImg(photo, photo, placement, records, *entry, ComposeMode::Preview, options));
            EXPECT_EQ(shown.page.size(), cv::Size(static_cast<int>(py::round(800 / entry->h * entry->w)), 800));
        }
    }
    // The batch cuts through the same factor (one size is enough: the background step makes it slow).
    for (const double daisyou : {-1e9, 1e9}) {
        const PhotoParams records{{sizes::kBuiltinSizeName, {0, 0, 0, daisyou}}};
        EXPECT_NO_THROW(render::selectionCrop(photo, photo, placement, records, *entries.front())) << daisyou;
    }
}

TEST(SheetComposer, OperatorMovesShiftThePhotographInPercentOfTheSlot)
{
    // 10 % down and 5 % right of a 600 × 800 slot: 80 rows and 30 columns.
    cv::Mat photo(800, 600, CV_8UC3);
    cv::randu(photo, 0, 256);
    ComposeOptions options;
    options.guides = false;
    const auto page = create_cutImg(photo, photo, kIdentity, adjustments("3x4", {10, 5, 0, 0}),
                                    basicEntry(plainSize()), ComposeMode::Preview, options);
    EXPECT_EQ(cv::norm(page.page(cv::Rect(30, 80, 570, 720)), photo(cv::Rect(0, 0, 570, 720)), cv::NORM_INF), 0);
    EXPECT_EQ(at(page.page, 10, 10), cv::Vec3b(0, 0, 0));  // left of and above the photograph
    EXPECT_FALSE(page.panelGrey.has_value());
}

TEST(SheetComposer, GuidesOutlineAndColourRule)
{
    // Vertical guides at 0.3, 1.5 and 2.7 cm: columns 60, 300, 540. Horizontal ones at 0.4, 2 and
    // 3.6 cm from the top: 720, 400 and 79 rows above the bottom edge (4 - 3.6 is just under 0.4),
    // which are the rows 79, 399 and 720 from the top.
    struct Case {
        const char* name;
        cv::Scalar photoColour;  // BGR
        double margin;
        cv::Vec3b innerGuide;
        cv::Vec3b outerGuide;
        double panelGrey;
    };
    const Case cases[] = {
        {"mid grey photograph", cv::Scalar::all(128), 0, kWhite, kWhite, 0.95},
        {"edge grey exactly 224", cv::Scalar::all(224), 0, kWhite, kWhite, 0.95},
        {"light blue: grey 232 with the swapped weights (218 with the usual ones)", cv::Scalar(255, 230, 180), 0,
         kLightPhotoGuide, kLightPhotoGuide, 0.7},
        {"margin lines red", cv::Scalar::all(128), 1, kWhite, kMarginRed, 0.95},
    };
    for (const Case& c : cases) {
        const cv::Mat photo(800, 600, CV_8UC3, c.photoColour);
        const auto page = create_cutImg(photo, photo, kIdentity, adjustments("3x4"),
                                        basicEntry(plainSize("0.4:2:3.6", "0.3:1.5:2.7", c.margin)),
                                        ComposeMode::Preview);
        const cv::Mat& p = page.page;
        EXPECT_EQ(at(p, 0, 200), kOutline) << c.name;
        EXPECT_EQ(at(p, 599, 200), kOutline) << c.name;
        EXPECT_EQ(at(p, 200, 0), kOutline) << c.name;
        EXPECT_EQ(at(p, 200, 799), kOutline) << c.name;
        EXPECT_EQ(at(p, 300, 200), c.innerGuide) << c.name;
        EXPECT_EQ(at(p, 200, 399), c.innerGuide) << c.name;
        EXPECT_EQ(at(p, 60, 200), c.outerGuide) << c.name;
        EXPECT_EQ(at(p, 540, 200), c.outerGuide) << c.name;
        EXPECT_EQ(at(p, 200, 79), c.outerGuide) << c.name;
        EXPECT_EQ(at(p, 200, 720), c.outerGuide) << c.name;
        EXPECT_EQ(at(p, 200, 719), cv::Vec3b(photo.at<cv::Vec3b>(0, 0))) << c.name;
        EXPECT_EQ(at(p, 200, 721), cv::Vec3b(photo.at<cv::Vec3b>(0, 0))) << c.name;
        ASSERT_TRUE(page.panelGrey.has_value());
        EXPECT_EQ(*page.panelGrey, c.panelGrey) << c.name;
    }
}

TEST(SheetComposer, OnePixelAboveTheThresholdInTheTopStripSwitchesTheGuideColour)
{
    cv::Mat photo(800, 600, CV_8UC3, cv::Scalar::all(224));
    photo.at<cv::Vec3b>(2, 300) = cv::Vec3b(225, 225, 225);  // third row of the picture, inside the strip
    const auto light = create_cutImg(photo, photo, kIdentity, adjustments("3x4"), basicEntry(plainSize("", "1.5")),
                                     ComposeMode::Preview);
    EXPECT_EQ(at(light.page, 300, 400), kLightPhotoGuide);
    EXPECT_EQ(*light.panelGrey, 0.7);

    photo.at<cv::Vec3b>(2, 300) = cv::Vec3b(224, 224, 224);
    photo.at<cv::Vec3b>(3, 300) = cv::Vec3b(255, 255, 255);  // fourth row: outside the strip
    const auto white = create_cutImg(photo, photo, kIdentity, adjustments("3x4"), basicEntry(plainSize("", "1.5")),
                                     ComposeMode::Preview);
    EXPECT_EQ(at(white.page, 300, 400), kWhite);
}

TEST(SheetComposer, GuidesOnTheEdgesLeaveNoMarkAndTheFlagTurnsThemOff)
{
    cv::Mat photo(800, 600, CV_8UC3);
    cv::randu(photo, 0, 256);
    ComposeOptions noGuides;
    noGuides.guides = false;
    const auto plain = create_cutImg(photo, photo, kIdentity, adjustments("3x4"),
                                     basicEntry(plainSize("0:4", "0:3")), ComposeMode::Preview, noGuides);
    EXPECT_EQ(cv::norm(plain.page, photo, cv::NORM_INF), 0);
    EXPECT_FALSE(plain.panelGrey.has_value());

    // Guides at 0 and at the full width and height: only the outline is drawn.
    const auto edges = create_cutImg(photo, photo, kIdentity, adjustments("3x4"),
                                     basicEntry(plainSize("0:4", "0:3")), ComposeMode::Preview);
    const cv::Rect inside(1, 1, 598, 798);
    EXPECT_EQ(cv::norm(edges.page(inside), photo(inside), cv::NORM_INF), 0);
    for (const cv::Point edge : {cv::Point(0, 200), cv::Point(599, 200), cv::Point(200, 0), cv::Point(200, 799)})
        EXPECT_EQ(at(edges.page, edge.x, edge.y), kOutline) << edge;
}

TEST(SheetComposer, SharpeningInThePreviewOnlyAndAMissingRecordFails)
{
    cv::Mat photo(800, 600, CV_8UC3, cv::Scalar::all(100));
    photo(cv::Rect(300, 0, 300, 800)).setTo(cv::Scalar::all(200));
    ComposeOptions options;
    options.guides = false;
    options.sharpness = 0.25;
    options.render.replaceWith = [](const cv::Mat& slot, bool, const render::BackgroundChoice&) { return slot; };
    const auto preview = create_cutImg(photo, photo, kIdentity, adjustments("3x4"), basicEntry(plainSize()),
                                       ComposeMode::Preview, options);
    EXPECT_EQ(at(preview.page, 299, 400), cv::Vec3b(75, 75, 75));  // 100 + 0.25 × (100 - 200)
    EXPECT_EQ(at(preview.page, 300, 400), cv::Vec3b(225, 225, 225));

    EXPECT_THROW(create_cutImg(photo, photo, kIdentity, adjustments("other"), basicEntry(plainSize()),
                               ComposeMode::Preview, options),
                 KeyError);
}

TEST(SheetComposer, SelectionCropCutsTheLargerImageWithTheBuiltInSize)
{
    // The same picture at two sizes: a face-finding image of 600 × 800 and a working image of twice
    // that. Top half red, bottom half blue, the boundary at the placement's centre row. With the built-in
    // size (head factor 0.909850746268657, 5.29697916 % up) the slot is cut 1758 rows high from the
    // working image with the centre on row trunc(1600 × 0.4470302084 / 0.9098...) = 786, and scaled to
    // 472 rows: the boundary comes to row 786 × 472 / 1758 = 211.
    const auto makePicture = [](int w, int h) {
        cv::Mat picture(h, w, CV_8UC3, cv::Scalar(255, 0, 0));
        picture(cv::Rect(0, 0, w, h / 2)).setTo(cv::Scalar(0, 0, 255));
        return picture;
    };
    const cv::Mat resized = makePicture(600, 800);
    const cv::Mat working = makePicture(1200, 1600);
    const auto builtin = sizes::makeSinglePhotoEntry(sizes::makeBuiltinPhotoSize(), {1.5, 2.0});

    bool forAi = false;
    ComposeOptions options;
    options.sharpness = 0.25;  // never applied to a selection crop
    options.render.replaceWith = [&](const cv::Mat& slot, bool ai, const render::BackgroundChoice&) {
        forAi = ai;
        return slot;
    };
    // Only the built-in record exists: the crop does not look for the selected size's one.
    const auto crop = create_cutImg(resized, working, kIdentity, adjustments(sizes::kBuiltinSizeName), *builtin,
                                    ComposeMode::SelectionCrop, options);
    ASSERT_EQ(crop.page.size(), cv::Size(354, 472));
    EXPECT_TRUE(forAi);
    EXPECT_FALSE(crop.panelGrey.has_value());
    EXPECT_EQ(at(crop.page, 177, 209), cv::Vec3b(0, 0, 255));
    EXPECT_EQ(at(crop.page, 177, 213), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(at(crop.page, 177, 100), cv::Vec3b(0, 0, 255));  // no sharpening ring
}

TEST(SheetComposer, TheSharpnessSliderLeavesTheSelectionCropAlone)
{
    // Mid greys on either side of a vertical edge through the placement's centre: sharpening would
    // darken one side of the edge and lighten the other (saturated colours would hide it).
    const auto makePicture = [](int w, int h) {
        cv::Mat picture(h, w, CV_8UC3, cv::Scalar::all(100));
        picture(cv::Rect(w / 2, 0, w / 2, h)).setTo(cv::Scalar::all(200));
        return picture;
    };
    const cv::Mat resized = makePicture(600, 800);
    const cv::Mat working = makePicture(1200, 1600);
    const auto builtin = sizes::makeSinglePhotoEntry(sizes::makeBuiltinPhotoSize(), {1.5, 2.0});
    const auto cropWith = [&](double sharpness) {
        ComposeOptions options;
        options.sharpness = sharpness;
        options.render.replaceWith = [](const cv::Mat& slot, bool, const render::BackgroundChoice&) { return slot; };
        return create_cutImg(resized, working, kIdentity, adjustments(sizes::kBuiltinSizeName), *builtin,
                             ComposeMode::SelectionCrop, options)
            .page;
    };
    const cv::Mat plain = cropWith(0);
    const cv::Mat sharpened = cropWith(0.25);
    ASSERT_EQ(plain.size(), cv::Size(354, 472));
    EXPECT_EQ(at(plain, 60, 236), cv::Vec3b(100, 100, 100));
    EXPECT_EQ(at(plain, 294, 236), cv::Vec3b(200, 200, 200));
    EXPECT_EQ(cv::norm(sharpened, plain, cv::NORM_INF), 0);
}

TEST(SheetComposer, PasteIsClampedToThePageWithRowsCountedFromTheBottom)
{
    cv::Mat slot(3, 4, CV_8UC3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            slot.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(10 * y + x), 0, 0);
    struct Case {
        int startX, startY;
        cv::Rect onPage;      // rows from the top
        cv::Point slotStart;  // the slot pixel at the region's top left
    };
    const Case cases[] = {
        {2, 1, {2, 4, 4, 3}, {0, 0}},
        {-2, -1, {0, 6, 2, 2}, {2, 0}},  // the slot's top two rows on the page's bottom two
        {8, 6, {8, 0, 2, 2}, {0, 1}},    // cut at the right and top edges
        {20, 0, {0, 0, 0, 0}, {0, 0}},   // entirely outside
    };
    for (const Case& c : cases) {
        cv::Mat page(8, 10, CV_8UC3, cv::Scalar::all(220));
        render::pasteSlot(page, slot, c.startX, c.startY);
        int changed = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) {
                const bool inside = c.onPage.contains({x, y});
                changed += page.at<cv::Vec3b>(y, x) != cv::Vec3b(220, 220, 220);
                if (inside)
                    EXPECT_EQ(page.at<cv::Vec3b>(y, x),
                              slot.at<cv::Vec3b>(c.slotStart.y + y - c.onPage.y, c.slotStart.x + x - c.onPage.x))
                        << c.startX << "," << c.startY << " at " << x << "," << y;
            }
        EXPECT_EQ(changed, c.onPage.area()) << c.startX << "," << c.startY;
    }
}

TEST(PreviewFrame, WidthFollowsTheOutputAspect)
{
    EXPECT_EQ(render::previewFrameWidth(576, {3.0, 4.0}), 432);
    EXPECT_EQ(render::previewFrameWidth(500, {3.5, 4.5}), 388);  // 388.88 truncated
    EXPECT_EQ(render::previewFrameWidth(500, {3.0, 0.0}), std::nullopt);
}

}  // namespace
}  // namespace kadrello::test
