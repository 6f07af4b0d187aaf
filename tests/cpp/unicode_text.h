#pragma once
// UTF-8 texts written as code points, for the tests of lookup keys and of runs of marks.

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace tev::testing {

inline std::string utf8(std::u32string_view code_points) {
  icu::UnicodeString text;
  for (char32_t c : code_points) text.append(static_cast<UChar32>(c));
  std::string out;
  return text.toUTF8String(out);
}

// `before`, then `marks` cycled until there are `n` of them, then `after`.
inline std::string with_run(std::u32string_view before, std::u32string_view marks, int n,
                            std::u32string_view after = U"") {
  std::u32string text(before);
  for (int i = 0; i < n; ++i) text += marks[static_cast<std::size_t>(i) % marks.size()];
  text += after;
  return utf8(text);
}

}  // namespace tev::testing
