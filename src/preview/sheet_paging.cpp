/*
 * Works out which persons share a sheet page and maps a slot to its person, using integer
 * arithmetic alone.
 */
#include "preview/sheet_paging.h"

#include "core/errors.h"
#include "core/pyarith.h"

namespace kadrello::preview {

PagingRecord pagingFor(std::int64_t perPerson, std::int64_t perSheet, std::int64_t page)
{
    if (perPerson < 1 || perSheet < 1)
        throw ValueError("copies per person and slots per sheet must be at least 1");
    PagingRecord r;
    r.num_per_person = perPerson;
    r.num_per_seet = perSheet;
    r.photo_cnt_before_this_page = page * perSheet;
    r.this_page_start_man = py::floorDiv(r.photo_cnt_before_this_page, perPerson);
    // With 3 copies, 8 slots and page 1, 8 slots precede, person 2 starts the page and 8 - 6 = 2
    // copies are already placed. That leaves 7 slots, so 3 further persons.
    r.b_page_num = page == 0 ? 0 : r.photo_cnt_before_this_page - perPerson * r.this_page_start_man;
    r.amari_waku = perSheet - (perPerson - r.b_page_num);
    // The remainder is above -perPerson (at least one slot per sheet), so the ceiling is never negative.
    r.another_person_cnt = py::ceilDiv(r.amari_waku, perPerson);
    return r;
}

std::int64_t slotOwner(const PagingRecord& paging, std::int64_t slot)
{
    const std::int64_t firstPersonCopies = paging.num_per_person - paging.b_page_num;
    if (slot < firstPersonCopies)
        return 0;
    // In that example slot 0 is the first person's, slots 1 to 3 give 1 and slot 4 gives 2.
    return py::ceilDiv(slot - firstPersonCopies + 1, paging.num_per_person);
}

}  // namespace kadrello::preview
