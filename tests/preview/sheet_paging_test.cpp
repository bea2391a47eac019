// Which persons fall on a page of a sheet, and which person fills each slot.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "preview/sheet_paging.h"

namespace kadrello::test {
namespace {

// Runs pagingFor on each row and feeds its record to slotOwner for every slot of the page. Owners
// count from the page's first person, so they start at 0 on later pages too, and startMan must be
// added to reach a position among all persons.
TEST(SheetPaging, PersonsAndSlotOwnersOfAPage)
{
    struct Case {
        std::int64_t perPerson, perSheet, page;
        // amari is the slots left once the page's first person has the copies still due. With 3
        // per person on 4 slots, page 2 follows 8 photographs: person 2 has 2 placed and 1 due,
        // leaving 3. It goes negative when that person overruns the page: 2 - 3 = -1.
        std::int64_t startMan, before, amari, another;
        std::vector<std::int64_t> owners;
    };
    const Case cases[] = {
        {2, 4, 0, 0, 0, 2, 1, {0, 0, 1, 1}},
        {2, 4, 1, 2, 0, 2, 1, {0, 0, 1, 1}},
        {3, 4, 1, 1, 1, 2, 1, {0, 0, 1, 1}},
        {3, 4, 2, 2, 2, 3, 1, {0, 1, 1, 1}},
        {4, 6, 1, 1, 2, 4, 1, {0, 0, 1, 1, 1, 1}},
        {5, 2, 1, 0, 2, -1, 0, {0, 0}},
        {1, 4, 0, 0, 0, 3, 3, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.perPerson << " per person, " << c.perSheet << " slots, page " << c.page);
        const preview::PagingRecord r = preview::pagingFor(c.perPerson, c.perSheet, c.page);
        EXPECT_EQ(r.photo_cnt_before_this_page, c.page * c.perSheet);
        EXPECT_EQ(r.this_page_start_man, c.startMan);
        EXPECT_EQ(r.b_page_num, c.before);
        EXPECT_EQ(r.amari_waku, c.amari);
        EXPECT_EQ(r.another_person_cnt, c.another);
        std::vector<std::int64_t> owners;
        for (std::int64_t slot = 0; slot < c.perSheet; ++slot)
            owners.push_back(preview::slotOwner(r, slot));
        EXPECT_EQ(owners, c.owners);
    }
}

TEST(SheetPaging, CountsBelowOneAreRefused)
{
    EXPECT_THROW(preview::pagingFor(0, 4, 0), ValueError);
    EXPECT_THROW(preview::pagingFor(2, 0, 1), ValueError);
}

}  // namespace
}  // namespace kadrello::test
