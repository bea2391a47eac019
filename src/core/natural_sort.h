#pragma once
// Natural order of folder and file names: runs of decimal digits compare as whole numbers, other
// runs by code point, case-sensitive ("IMG_2" < "IMG_10" < "img_1"). Names with equal keys ("a01",
// "a1") keep their given order. QCollator orders differently and must not be used for this.
#include <string>
#include <string_view>
#include <vector>

namespace kadrello {

// Compares UTF-8 texts in natural order. Returns <0, 0 or >0.
int naturalCompare(std::string_view a, std::string_view b);
inline bool naturalLess(std::string_view a, std::string_view b) { return naturalCompare(a, b) < 0; }
// Stable sort in natural order.
void naturalSort(std::vector<std::string>& names);

}  // namespace kadrello
