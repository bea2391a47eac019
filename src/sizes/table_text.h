#pragma once
// The text format of the size tables: comma-separated records as spreadsheet programs write them, read
// from already decoded text with the raw line ends kept. Cells are separated by ","; "..." quotes a
// cell, in which "" stands for one quote and separators and line ends are ordinary characters; blanks
// (U+0020 only) at the start of a cell are dropped; a record ends at CR LF, LF or CR. A line end alone
// gives a record without cells, which the row readers refuse.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kadrello::sizes {

using TableRecord = std::vector<std::u32string>;

// Fails with SizeTableError when one cell is longer than the reader allows (131072 characters).
std::vector<TableRecord> readTableRecords(std::u32string_view text);

// A number cell: decimal digits of any script, optionally an ASCII point and more digits. No sign,
// exponent, leading point or blank. Gives the value, or nothing when the cell is not a number (or too
// large to be a finite double).
std::optional<double> tableNumber(std::u32string_view cell);

// A size name in pixel mode ends in "_px" in any case of letters.
bool isPixelName(std::u32string_view name);

}  // namespace kadrello::sizes
