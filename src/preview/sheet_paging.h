#pragma once
// Which persons' copies fall on one page of a multi-photo sheet. In the run-long sequence of slots,
// person k holds the slots k × perPerson … (k + 1) × perPerson − 1 and page p shows the slots
// p × perSheet … (p + 1) × perSheet − 1. A run of the page on screen reads the same record.
#include <cstdint>

namespace kadrello::preview {

struct PagingRecord {
    std::int64_t num_per_person = 1;              // copies per person
    std::int64_t num_per_seet = 1;                // slots per sheet
    std::int64_t photo_cnt_before_this_page = 0;  // slots on the earlier pages
    std::int64_t this_page_start_man = 0;         // index in the folder of the page's first person
    std::int64_t b_page_num = 0;                  // that person's copies already on earlier pages
    std::int64_t amari_waku = 0;                  // slots left after that person's copies (may be < 0)
    std::int64_t another_person_cnt = 0;          // further persons with copies on the page
};

// The record of page `page` (from 0). Counts below 1 fail with ValueError: they come from a size table
// or a copies text that the size loader should have refused.
PagingRecord pagingFor(std::int64_t perPerson, std::int64_t perSheet, std::int64_t page);

// Offset from the page's first person of the person whose copy fills slot `slot` of the page.
std::int64_t slotOwner(const PagingRecord& paging, std::int64_t slot);

}  // namespace kadrello::preview
