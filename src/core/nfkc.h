#pragma once
// Unicode compatibility normalisation (NFKC): full-width digits, letters and punctuation become their
// ASCII forms ("３５．５" → "35.5") and the ideographic space a plain space.
#include <string>
#include <string_view>

namespace kadrello {

std::string toNfkc(std::string_view utf8);

}  // namespace kadrello
