#pragma once
// Size names become parts of output folder names, and the operator may type the actual-size name in
// "text_setting.txt". The characters that file systems reserve are replaced by look-alikes so that the
// name still reads the same.
#include <string>
#include <string_view>

namespace kadrello::sizes {

// * / \ : ? " < > | become ＊ ／ ￥ ： ？ ″ ＜ ＞ ｜ (UTF-8 in, UTF-8 out). Pure and idempotent.
std::string escapeOs(std::string_view text);

}  // namespace kadrello::sizes
