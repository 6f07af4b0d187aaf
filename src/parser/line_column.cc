/*
 * Converts byte offsets into 1-based line and column numbers. A line break is each "\n" byte and
 * the column counts characters rather than bytes. line_column scans the text once per call, while
 * LineIndex records every line start once so that each later lookup only scans its own line.
 */
#include "parser/line_column.h"

#include <algorithm>
#include <cstring>

#include "parser/char_class.h"

namespace tev::parser {

std::size_t count_characters(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  std::size_t count = 0;
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
    } else {
      char32_t c;
      const std::size_t len = decode_utf8(p, end, c);
      // A length of 0 marks a byte that starts no valid sequence; stepping over one byte counts it
      // as a single character and keeps the loop moving.
      p += len == 0 ? 1 : len;
    }
    ++count;
  }
  return count;
}

LineColumn line_column(std::string_view text, std::size_t offset) {
  // Offsets past the end clamp to the end, so the last position of the text is reported.
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  return {line, 1 + count_characters(before.substr(line_start))};
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
  line_starts_.push_back(0);
  const char* const base = text.data();
  const char* p = base;
  const char* const end = base + text.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (lf == nullptr) break;
    p = static_cast<const char*>(lf) + 1;
    line_starts_.push_back(static_cast<std::size_t>(p - base));
  }
}

LineColumn LineIndex::at(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  const auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset);
  const std::size_t line = static_cast<std::size_t>(it - line_starts_.begin());
  const std::size_t line_start = *std::prev(it);
  return {line, 1 + count_characters(text_.substr(line_start, offset - line_start))};
}

}  // namespace tev::parser
