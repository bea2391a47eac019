// The sheet page of the preview on synthetic photographs with known placements: canvas size, where
// each slot lands, which slots stay empty, the stop at a photograph without a face, place-only mode
// and the caption's names.
#include <gtest/gtest.h>

#include <memory>

#include "core/errors.h"
#include "preview/sheet_page.h"

namespace kadrello::test {
namespace {

using preview::FacePlacement;
using preview::SheetPageRequest;

constexpr int kGrey = 220;

// A 600 × 800 photograph in one flat colour, placed so that it fills a 600 × 800 crop one to one.
FacePlacement flatFace(cv::Vec3b colour)
{
    return {cv::Mat(800, 600, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2])), CuttingInfo{300, 400, 0, 1}};
}

// An L sheet (8.9 × 12.7 cm) with 3 × 4 cm slots at the given centres (cm from the left and top).
sizes::OutputEntryPtr lSheet(const std::vector<std::array<double, 2>>& centres, int deg = 0)
{
    auto entry = std::make_shared<sizes::outPutSizeClass>("L", 8.9, 12.7, 0, std::string());
    auto photo = std::make_shared<sizes::photoSizeClass>("3x4", 3.0, 4.0, 1.0, 0, 0);
    for (std::array<double, 2> centre : centres)
        entry->addPlistByCenter(photo, deg, centre);
    return entry;
}

SheetPageRequest request(sizes::OutputEntryPtr entry, std::vector<std::string> files, std::int64_t perPerson)
{
    SheetPageRequest r;
    r.dirPath = "/photos/class1";
    r.entry = entry;
    r.perPerson = perPerson;
    r.perSheet = static_cast<std::int64_t>(entry->plist.size());
    for (const std::string& file : files)
        r.adjustments[file]["3x4"] = PhotoParam{};
    r.files = std::move(files);
    return r;
}

cv::Vec3b fromBottom(const cv::Mat& page, int x, int rowFromBottom)
{
    return page.at<cv::Vec3b>(page.rows - 1 - rowFromBottom, x);
}

const cv::Vec3b kRed(0, 0, 255), kBlue(255, 0, 0), kGreen(0, 255, 0);

// Four 3 × 4 cm slots in two rows of two (centres in cm from the left and top edges).
const std::vector<std::array<double, 2>> kGrid{{2.2, 3.0}, {6.7, 3.0}, {2.2, 8.5}, {6.7, 8.5}};

cv::Vec3b slotCentre(const cv::Mat& page, std::array<double, 2> centre)
{
    return page.at<cv::Vec3b>(int(centre[1] * 800 / 12.7), int(centre[0] * 561 / 8.9));
}

TEST(SheetPage, SlotLandsWhereTheTablePutsIt)
{
    // Centre (2.0, 10.0) from the bottom edge: the 189 × 252 slot starts at column 31, row 503 from
    // the bottom of the 561 × 800 page.
    const auto entry = lSheet({{2.0, 12.7 - 10.0}});
    const auto result = preview::loadFukusuImgs(
        request(entry, {"a.jpg"}, 1), [](const std::string&) { return flatFace(kRed); },
        [](const std::string&) -> cv::Mat { throw std::logic_error("face mode reads no whole photograph"); });
    ASSERT_EQ(result.page.size(), cv::Size(561, 800));
    EXPECT_EQ(result.aspect.w, 8.9);
    EXPECT_EQ(fromBottom(result.page, 31, 503), kRed);
    EXPECT_EQ(fromBottom(result.page, 31 + 188, 503 + 251), kRed);
    EXPECT_EQ(fromBottom(result.page, 30, 503), cv::Vec3b(kGrey, kGrey, kGrey));
    EXPECT_EQ(fromBottom(result.page, 31, 502), cv::Vec3b(kGrey, kGrey, kGrey));
    EXPECT_EQ(fromBottom(result.page, 31 + 189, 503), cv::Vec3b(kGrey, kGrey, kGrey));
    EXPECT_FALSE(result.noFaceFile);
}

// A sheet a kilometre wide took 15 GB at preview scale, and a billion millimetres wrapped its width:
// a page or slot more than 16 times as long as the page is high is refused before it is drawn.
TEST(SheetPage, APageOrSlotFarLongerThanThePageIsHighIsRefused)
{
    struct Case {
        double sheetW, sheetH, slotW;
        bool refused;
    };
    const Case cases[] = {
        {8.9, 12.7, 3.0, false},  {200, 12.7, 3.0, false}, {203.3, 12.7, 3.0, true}, {1e5, 12.7, 3.0, true},
        {1e8, 12.7, 3.0, true},   {8.9, 1e8, 3.0, true},     {8.9, 12.7, 1e8, true},
    };
    for (const Case& c : cases) {
        auto entry = std::make_shared<sizes::outPutSizeClass>("S", c.sheetW, c.sheetH, 0, std::string());
        std::array<double, 2> centre{1.5, 2.0};
        entry->addPlistByCenter(std::make_shared<sizes::photoSizeClass>("3x4", c.slotW, 4.0, 1.0, 0, 0), 0, centre);
        const auto load = [&] {
            return preview::loadFukusuImgs(request(entry, {"a.jpg"}, 1), [](const std::string&) { return flatFace(kRed); },
                                           [](const std::string&) -> cv::Mat { return {}; });
        };
        if (c.refused)
            EXPECT_THROW(load(), ValueError) << c.sheetW << " x " << c.sheetH << ", slot " << c.slotW;
        else
            EXPECT_EQ(load().page.rows, 800) << c.sheetW << " x " << c.sheetH;
    }
}

TEST(SheetPage, ASlotOverhangingTheLeftAndBottomEdgesIsPlacedFromItsTruncatedOrigin)
{
    // A 3 × 4 cm slot centred 0.5 cm from the left and bottom edges of the L sheet: on the 561 × 800
    // page the 189 × 252 picture starts at 31.50 - 94.5 = -63.00 columns and 31.50 - 126 = -94.50 rows
    // from the bottom, taken toward zero as -63 and -94 (rounding down would shift it by one pixel each
    // way), as the run places its slots. The photograph, exactly the slot's size, tells its own pixels
    // apart: in its upper part a step from dark to light at column 70, below a step to light at row 157.
    cv::Mat photo(252, 189, CV_8UC3, cv::Scalar::all(60));
    photo(cv::Rect(70, 0, 119, 100)).setTo(cv::Scalar::all(200));
    photo(cv::Rect(0, 157, 189, 95)).setTo(cv::Scalar::all(200));
    SheetPageRequest r = request(lSheet({{0.5, 12.7 - 0.5}}), {"a.jpg"}, 1);
    r.placeOnly = true;
    const auto result = preview::loadFukusuImgs(r, {}, [&](const std::string&) { return photo; });
    ASSERT_EQ(result.page.size(), cv::Size(561, 800));
    const cv::Vec3b dark(60, 60, 60), light(200, 200, 200);
    // Photograph column c lies on page column c - 63; its row 50 on page row 642 + 50.
    EXPECT_EQ(result.page.at<cv::Vec3b>(692, 6), dark);
    EXPECT_EQ(result.page.at<cv::Vec3b>(692, 7), light);
    // The page's bottom row shows photograph row 157, the row above it row 156.
    EXPECT_EQ(result.page.at<cv::Vec3b>(799, 3), light);
    EXPECT_EQ(result.page.at<cv::Vec3b>(798, 3), dark);
}

TEST(SheetPage, SlotsPastTheFolderShowTheBackgroundAndEachPersonFillsItsCopies)
{
    // Two copies per person, four slots, three photographs: page 1 holds the third person's two
    // copies and two empty slots.
    const auto entry = lSheet(kGrid);
    std::vector<std::string> asked;
    const auto locate = [&](const std::string& path) {
        asked.push_back(path);
        return flatFace(path.ends_with("c.jpg") ? kBlue : kGreen);
    };
    SheetPageRequest r = request(entry, {"a.jpg", "b.jpg", "c.jpg"}, 2);
    r.page = 1;
    const auto result = preview::loadFukusuImgs(r, locate, {});
    EXPECT_EQ(asked, std::vector<std::string>{"/photos/class1/c.jpg"});
    EXPECT_EQ(result.paging.this_page_start_man, 2);
    const cv::Vec3b expected[] = {kBlue, kBlue, cv::Vec3b(kGrey, kGrey, kGrey), cv::Vec3b(kGrey, kGrey, kGrey)};
    for (std::size_t slot = 0; slot < 4; ++slot)
        EXPECT_EQ(slotCentre(result.page, kGrid[slot]), expected[slot]) << "slot " << slot;
}

TEST(SheetPage, APhotographWithoutAFaceStopsThePage)
{
    const auto entry = lSheet(kGrid);
    std::vector<std::string> asked;
    const auto locate = [&](const std::string& path) -> std::optional<FacePlacement> {
        asked.push_back(path);
        if (path.ends_with("b.jpg"))
            return std::nullopt;
        return flatFace(kRed);
    };
    const auto result = preview::loadFukusuImgs(request(entry, {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, 1), locate, {});
    EXPECT_EQ(result.noFaceFile, "b.jpg");
    EXPECT_TRUE(result.page.empty());
    EXPECT_EQ(asked.size(), 2u) << "the persons after the faceless one are not searched";
    EXPECT_EQ(result.paging.another_person_cnt, 3) << "the paging record is kept for a run of the page";
}

TEST(SheetPage, PlaceOnlyStretchesTheWholePhotographAndNeverSharpens)
{
    const auto entry = lSheet({{2.0, 2.7}}, 90);
    // Left half red, right half blue: turned by 90° counter-clockwise on the sheet, red ends at the
    // bottom of the slot and blue at its top.
    cv::Mat photo(100, 300, CV_8UC3, cv::Scalar(0, 0, 255));
    photo(cv::Rect(150, 0, 150, 100)).setTo(cv::Scalar(255, 0, 0));
    SheetPageRequest r = request(entry, {"a.jpg"}, 1);
    r.placeOnly = true;
    r.sharpness = 0.25;
    const auto result = preview::loadFukusuImgs(
        r, [](const std::string&) -> std::optional<FacePlacement> { throw std::logic_error("no face search"); },
        [&](const std::string&) { return photo; });
    // The turned slot is 252 wide and 189 high, centred on column 126 and row 630 from the bottom.
    const int x = int(2.0 * 561 / 8.9);
    const int centreRow = int(10.0 * 800 / 12.7);
    EXPECT_EQ(fromBottom(result.page, x, centreRow - 80), kRed);
    EXPECT_EQ(fromBottom(result.page, x, centreRow + 80), kBlue);
    EXPECT_EQ(fromBottom(result.page, x - 120, centreRow - 80), kRed) << "flat colours stay flat: no sharpening";
}

TEST(SheetPage, SlotsAreSharpenedAsTheRunSharpensThemButNeverWhenPlacedOnly)
{
    // Mid greys on either side of a vertical edge (saturated colours would hide the sharpening): the
    // same page with and without the sharpness slider.
    cv::Mat photo(800, 600, CV_8UC3, cv::Scalar::all(100));
    photo(cv::Rect(300, 0, 300, 800)).setTo(cv::Scalar::all(200));
    const auto locate = [&](const std::string&) -> std::optional<FacePlacement> {
        return FacePlacement{photo, CuttingInfo{300, 400, 0, 1}};
    };
    const auto readWhole = [&](const std::string&) { return photo; };
    struct Case {
        bool placeOnly;
        bool sharpened;
    };
    for (const Case c : {Case{false, true}, Case{true, false}}) {
        const auto pageWith = [&](double sharpness) {
            SheetPageRequest r = request(lSheet({{2.2, 3.0}}), {"a.jpg"}, 1);
            r.placeOnly = c.placeOnly;
            r.sharpness = sharpness;
            return preview::loadFukusuImgs(r, locate, readWhole).page;
        };
        const cv::Mat plain = pageWith(0);
        const cv::Mat sharpened = pageWith(0.25);
        ASSERT_EQ(plain.size(), sharpened.size());
        EXPECT_EQ(cv::norm(sharpened, plain, cv::NORM_INF) > 0, c.sharpened) << "place only: " << c.placeOnly;
    }
}

TEST(SheetPage, CaptionNames)
{
    struct Case {
        std::vector<std::string> files;
        std::string names;
    };
    const Case cases[] = {
        {{"a01.jpg", "a02.JPG"}, "a01 a02 "},
        {{"x.jpg.jpg"}, "x "},
        {{"y.Jpg"}, "y.Jpg "},
        {{}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(preview::captionNames(c.files), c.names);
}

}  // namespace
}  // namespace kadrello::test
