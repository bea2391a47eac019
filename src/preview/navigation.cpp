/*
 * Moves a folder's counters one step around a ring, for photographs or for sheet pages. A page
 * step also derives the shown photograph from the new page.
 */
#include "preview/navigation.h"

#include "core/pyarith.h"

namespace kadrello::preview {
namespace {

std::int64_t wrapped(std::int64_t position, std::int64_t count, Step step)
{
    if (step == Step::Back)
        return position == 0 ? count - 1 : position - 1;
    return position == count - 1 ? 0 : position + 1;
}

}  // namespace

void stepPhoto(trim::page_state& counters, std::size_t fileCount, Step step)
{
    counters.show_file_no =
        static_cast<int>(wrapped(counters.show_file_no, static_cast<std::int64_t>(fileCount), step));
}

void stepPage(trim::page_state& counters, std::int64_t perPerson, std::int64_t perSheet, Step step)
{
    counters.show_page_no = static_cast<int>(wrapped(counters.show_page_no, counters.all_page_cnt, step));
    // Uses the page number just set: page 2 with 8 slots and 3 copies gives 16 / 3, so index 5.
    counters.show_file_no = static_cast<int>(py::floorDiv(counters.show_page_no * perSheet, perPerson));
}

}  // namespace kadrello::preview
