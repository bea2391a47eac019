#pragma once
// Moving the preview to the previous or next photograph (basic size) or sheet page, wrapping around at
// both ends. Only the shown folder's counters change; the rebuild then shows what they point at.
#include <cstddef>
#include <cstdint>

#include "core/trim_state.h"

namespace kadrello::preview {

enum class Step { Back, Next };

// Basic size: the shown photograph of a folder of `fileCount` photographs.
void stepPhoto(trim::page_state& counters, std::size_t fileCount, Step step);
// Sheet: the shown page, and the page's first person as the shown photograph.
void stepPage(trim::page_state& counters, std::int64_t perPerson, std::int64_t perSheet, Step step);

}  // namespace kadrello::preview
