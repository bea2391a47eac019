#include "core/natural_sort.h"

#include <gtest/gtest.h>

using namespace kadrello;

TEST(NaturalSort, OrdersDigitRunsAsNumbers)
{
    struct Case { std::vector<std::string> given, sorted; };
    const Case cases[] = {
        {{"IMG_10.jpg", "IMG_2.JPG", "IMG_1.jpg"}, {"IMG_1.jpg", "IMG_2.JPG", "IMG_10.jpg"}},
        // case-sensitive, by code point: upper case first
        {{"b", "B", "a", "A"}, {"A", "B", "a", "b"}},
        // a leading number sorts before any text; "../C" before "A"
        {{"A", "../C", "10", "9"}, {"9", "10", "../C", "A"}},
        // equal keys keep their order
        {{"a01", "a1", "a001"}, {"a01", "a1", "a001"}},
        {{"a1b", "a1", "a"}, {"a", "a1", "a1b"}},
        // full-width digits count as digits; Japanese text compares by code point
        {{"写真１０", "写真２", "写真"}, {"写真", "写真２", "写真１０"}},
        {{"x99999999999999999999999", "x100000000000000000000000"},
         {"x99999999999999999999999", "x100000000000000000000000"}},
    };
    for (auto c : cases) {
        naturalSort(c.given);
        EXPECT_EQ(c.given, c.sorted);
    }
}

TEST(NaturalSort, CompareIsAStrictOrder)
{
    EXPECT_EQ(naturalCompare("a2", "a2"), 0);
    EXPECT_LT(naturalCompare("a2", "a10"), 0);
    EXPECT_GT(naturalCompare("a10", "a2"), 0);
    EXPECT_EQ(naturalCompare("a02", "a2"), 0);
    EXPECT_LT(naturalCompare("", "a"), 0);
}
