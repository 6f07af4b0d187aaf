/*
 * Finds line comments and each line's first code column in one pass over the source, stepping over
 * quoted and triple-quoted strings so a "//" inside them is never taken for a comment. Characters
 * are counted by UTF-8 sequence, and white space is judged on decoded code points.
 * leading_comment_block reads raw lines but takes its comments from the map that scan_source
 * built, so both must be given the same text.
 */
#include "formatter/comments.h"

#include <cstdint>

namespace tev::formatter {
namespace {

// Length of the UTF-8 sequence that starts with `lead` (1 for stray continuation bytes, so a
// malformed text still advances).
std::size_t sequence_length(unsigned char lead) {
  // Bytes below 0xC0 are ASCII or continuation bytes, and each steps one byte.
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// Continuation bytes are not checked; callers make sure that pos + len stays within text.
std::uint32_t decode_at(std::string_view text, std::size_t pos, std::size_t len) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  switch (len) {
    case 2: return ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu);
    case 3: return ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    case 4:
      return ((byte(0) & 0x07u) << 18) | ((byte(1) & 0x3Fu) << 12) | ((byte(2) & 0x3Fu) << 6) |
             (byte(3) & 0x3Fu);
    default: return byte(0);
  }
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
    // A sequence cut off by the end of the text stops the trim, so nothing past the end is read.
    if (begin + len > text.size() || !is_white_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t len = end - start;
    // A lead byte whose length disagrees with the bytes found, as in malformed text, stops the
    // trim.
    if (sequence_length(static_cast<unsigned char>(text[start])) != len ||
        !is_white_space(decode_at(text, start, len))) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t SourceLayout::last_code_line_up_to(std::size_t line) const {
  // Counts down from line, clamped to the number of scanned lines, and stops after 1, so a line of
  // 0 returns 0.
  for (std::size_t l = std::min(line, first_code_column.size()); l >= 1; --l) {
    if (first_code_column[l - 1] != 0) return l;
  }
  return 0;
}

SourceLayout scan_source(std::string_view source) {
  SourceLayout layout;
  layout.first_code_column.push_back(0);
  std::size_t pos = 0;
  std::size_t line = 1;
  std::size_t column = 1;
  const std::size_t n = source.size();

  auto mark_code = [&] {
    if (layout.first_code_column[line - 1] == 0) layout.first_code_column[line - 1] = column;
  };
  // Moves over one character, keeping line and column.
  auto advance = [&] {
    if (source[pos] == '\n') {
      ++pos;
      ++line;
      column = 1;
      layout.first_code_column.push_back(0);
      return;
    }
    pos += sequence_length(static_cast<unsigned char>(source[pos]));
    // A multi-byte lead cut off at the end would step past n; the clamp keeps pos within the
    // source.
    if (pos > n) pos = n;
    ++column;
  };
  auto advance_code = [&] {
    if (source[pos] != '\n') mark_code();
    advance();
  };

  while (pos < n) {
    const char c = source[pos];
    if (c == '\n' || c == ' ' || c == '\t' || c == '\r') {
      advance();
    } else if (source.substr(pos, 2) == "//") {
      std::size_t end = source.find('\n', pos);
      if (end == std::string_view::npos) end = n;
      SourceComment comment;
      comment.text = std::string(trim_white_space(source.substr(pos + 2, end - pos - 2)));
      comment.line = line;
      comment.column = column;
      comment.trailing = layout.first_code_column[line - 1] != 0;
      layout.comments[line].push_back(std::move(comment));
      pos = end;  // the line feed (if any) is handled by the loop
    } else if (source.substr(pos, 3) == "\"\"\"") {
      for (int i = 0; i < 3; ++i) advance_code();
      // An unclosed triple quote runs to the end of the text, and all of it counts as code.
      std::size_t close = source.find("\"\"\"", pos);
      std::size_t stop = close == std::string_view::npos ? n : close + 3;
      while (pos < stop) advance_code();
    } else if (c == '"') {
      advance_code();
      while (pos < n && source[pos] != '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        if (source[pos] == '\\' && pos + 1 < n) advance_code();
        advance_code();
      }
      if (pos < n) advance_code();
    } else {
      advance_code();
    }
  }
  return layout;
}

std::vector<SourceComment> leading_comment_block(std::string_view source, const CommentMap& comments) {
  std::vector<SourceComment> block;
  std::size_t line = 1;
  std::size_t start = 0;
  while (start <= source.size()) {
    std::size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view text = source.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    std::string_view trimmed = trim_white_space(text);
    if (!trimmed.empty()) {
      // Stops at the first non-blank line that does not start with "//"; each comment line's
      // comments are taken from the scanned map.
      if (!trimmed.starts_with("//")) break;
      if (auto it = comments.find(line); it != comments.end()) {
        block.insert(block.end(), it->second.begin(), it->second.end());
      }
    }
    if (end == source.size()) break;
    start = end + 1;
    ++line;
  }
  return block;
}

}  // namespace tev::formatter
