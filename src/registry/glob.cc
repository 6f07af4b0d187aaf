/*
 * Translates a shell-style glob into RE2 source text in one left-to-right pass, and also supplies
 * the shared RE2 options and a compile step. Compiler walks the glob byte by byte, decodes UTF-8
 * code points wherever literal text is needed, appends regex pieces to out_, and tracks whether it
 * is inside a brace group. Malformed input stops the pass with a GlobError kind. Literals are
 * quoted with RE2::QuoteMeta and class members are written as \x{...} escapes, so no glob
 * character carries regex meaning into the output.
 */
#include "registry/glob.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "support/try.h"

namespace tev::registry {
namespace {

constexpr char32_t kSlash = U'/';

// Decodes the UTF-8 character at `i` (the glob comes from validated UTF-8 text; a stray
// byte is taken as its own value) and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  // Sequence length comes from the lead byte: below 0x80 is one byte, 0xC0 to 0xDF two, 0xE0 to
  // 0xEF three, 0xF0 and up four. A continuation byte (0x80 to 0xBF) counts as one.
  std::size_t n = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text falls back to one byte, so the loop below never
  // reads past the end.
  if (i + n > s.size()) n = 1;
  char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  // Example: "é" is C3 A9, so c starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  i += n;
  return c;
}

std::string code_point_escape(char32_t c) {
  char buf[16];
  // Example: U+00E9 becomes "\x{E9}", which RE2 reads as that code point.
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  return buf;
}

// The inverse of next_code_point; it feeds QuoteMeta for literals and writes range ends in error
// messages.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

using Fault = GlobError::Kind;

std::unexpected<GlobError> refuse(Fault kind) { return std::unexpected(GlobError{.kind = kind}); }

class Compiler {
 public:
  Compiler(std::string_view glob, GlobOptions options) : g_(glob), opt_(options) {}

  std::expected<std::string, GlobError> run() {
    bool in_alternation = false;
    std::size_t i = 0;
    while (i < g_.size()) {
      const char c = g_[i];
      if (c == '\\' && opt_.backslash_escape) {
        // A trailing backslash has nothing to escape and is refused.
        if (i + 1 >= g_.size()) return refuse(Fault::DanglingEscape);
        ++i;
        // The escaped character is decoded whole, so a multibyte character stays one literal.
        literal(next_code_point(g_, i));
      } else if (c == '*') {
        i = star(i, in_alternation);
      } else if (c == '?') {
        // With literal_separator set, `?` is any character except `/`.
        out_ += opt_.literal_separator ? "[^/]" : ".";
        ++i;
      } else if (c == '[') {
        auto end = char_class(i);
        TEV_TRY(end);
        i = *end;
      } else if (c == '{') {
        // Only one brace level is allowed; a `{` inside a group is refused.
        if (in_alternation) return refuse(Fault::NestedAlternates);
        in_alternation = true;
        out_ += "(?:";
        ++i;
      } else if (c == '}') {
        if (!in_alternation) return refuse(Fault::UnopenedAlternates);
        in_alternation = false;
        out_ += ")";
        ++i;
      } else if (c == ',' && in_alternation) {
        out_ += "|";
        ++i;
      } else {
        literal(next_code_point(g_, i));
      }
    }
    if (in_alternation) return refuse(Fault::UnclosedAlternates);
    // out_ is moved out, so a Compiler is used for only one run.
    return std::move(out_);
  }

 private:
  void literal(char32_t c) { out_ += RE2::QuoteMeta(utf8(c)); }

  // A run of stars starting at `i`; returns the index after what it consumed.
  std::size_t star(std::size_t i, bool in_alternation) {
    std::size_t j = i;
    while (j < g_.size() && g_[j] == '*') ++j;
    // `**` is special only when exactly two stars fill a whole path component outside braces;
    // "a**" or "***" fall through to the single-star case.
    const bool starts_component = i == 0 || g_[i - 1] == '/';
    const bool ends_component = j == g_.size() || g_[j] == '/';
    if (j - i == 2 && starts_component && ends_component && !in_alternation) {
      if (j == g_.size()) {
        out_ += ".*";  // "**" alone, or "a/**": everything (below a)
        return j;
      }
      out_ += "(?:.*/)?";  // "**/" at the start or "/**/" inside: zero or more directories
      return j + 1;
    }
    // Any other run of stars acts as one `*`, which stops at `/` only when literal_separator is
    // set.
    out_ += opt_.literal_separator ? "[^/]*" : ".*";
    return j;
  }

  // One member of a class at `i` (escape-aware); advances `i`.
  char32_t class_member(std::size_t& i) {
    // The backslash is skipped only when escapes are on and a character follows it; otherwise the
    // backslash is itself the member.
    if (g_[i] == '\\' && opt_.backslash_escape && i + 1 < g_.size()) ++i;
    return next_code_point(g_, i);
  }

  // The class opening at `i`; returns the index after its closing `]`.
  std::expected<std::size_t, GlobError> char_class(std::size_t i) {
    std::size_t j = i + 1;
    bool negated = false;
    if (j < g_.size() && g_[j] == '!') {
      negated = true;
      ++j;
    }
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool first = true;
    while (true) {
      if (j >= g_.size()) return refuse(Fault::UnclosedClass);
      // A `]` right after `[` or `[!` is a literal member, so "[]a]" holds `]` and `a`.
      if (g_[j] == ']' && !first) break;
      if (g_[j] == '\\' && opt_.backslash_escape && j + 1 >= g_.size()) return refuse(Fault::DanglingEscape);
      first = false;
      const char32_t lo = class_member(j);
      char32_t hi = lo;
      // A `-` just before `]` is not a range, so in "[a-]" the `-` becomes its own member on the
      // next pass.
      if (j + 1 < g_.size() && g_[j] == '-' && g_[j + 1] != ']') {
        ++j;
        if (g_[j] == '\\' && opt_.backslash_escape && j + 1 >= g_.size()) return refuse(Fault::DanglingEscape);
        hi = class_member(j);
        // Example: "[z-a]" is refused with range_low 'z' and range_high 'a'.
        if (hi < lo) return std::unexpected(GlobError{.kind = Fault::InvalidRange, .range_low = lo, .range_high = hi});
      }
      ranges.emplace_back(lo, hi);
    }
    const std::size_t end = j + 1;

    // Where classes stop at separators, `/` leaves a positive class and joins a
    // negated one.
    if (opt_.literal_separator) {
      if (negated) {
        ranges.emplace_back(kSlash, kSlash);
      } else {
        std::vector<std::pair<char32_t, char32_t>> kept;
        for (auto [lo, hi] : ranges) {
          // A range that spans `/` is split around it; for example, "[+-1]" (0x2B to 0x31) becomes
          // 0x2B to 0x2E and 0x30 to 0x31.
          if (lo <= kSlash && kSlash <= hi) {
            if (lo < kSlash) kept.emplace_back(lo, kSlash - 1);
            if (kSlash < hi) kept.emplace_back(kSlash + 1, hi);
          } else {
            kept.emplace_back(lo, hi);
          }
        }
        ranges = std::move(kept);
      }
    }
    // This happens only when removing `/` left nothing, as with "[/]" under literal_separator.
    if (ranges.empty()) {
      out_ += "[^\\x{0}-\\x{10FFFF}]";  // matches nothing
      return end;
    }
    // Each member is emitted as an escaped code point, so `^`, `]` or `\` inside a glob class
    // never act as regex syntax.
    out_ += negated ? "[^" : "[";
    for (auto [lo, hi] : ranges) {
      out_ += code_point_escape(lo);
      if (hi != lo) {
        out_ += '-';
        out_ += code_point_escape(hi);
      }
    }
    out_ += "]";
    return end;
  }

  std::string_view g_;
  GlobOptions opt_;
  std::string out_;
};

}  // namespace

std::string GlobError::message() const {
  switch (kind) {
    case Kind::DanglingEscape:
      return "dangling '\\'";
    case Kind::UnclosedClass:
      return "unclosed character class; missing ']'";
    case Kind::InvalidRange:
      return "invalid range; '" + utf8(range_low) + "' > '" + utf8(range_high) + "'";
    case Kind::NestedAlternates:
      return "nested alternate groups are not allowed";
    case Kind::UnopenedAlternates:
      return "unopened alternate group; missing '{'";
    case Kind::UnclosedAlternates:
      return "unclosed alternate group; missing '}'";
    case Kind::Regex:
      return regex_error;
  }
  // The switch names every kind, so this is reached only with a value outside the enumerators.
  return regex_error;
}

std::expected<std::string, GlobError> glob_to_regex(std::string_view glob, GlobOptions options) {
  // The result is unanchored, so callers must require a full match themselves.
  return Compiler(glob, options).run();
}

RE2::Options glob_re2_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_dot_nl(true);
  options.set_case_sensitive(true);
  options.set_log_errors(false);
  return options;
}

std::expected<std::unique_ptr<const RE2>, GlobError> compile_regex(const std::string& regex) {
  auto re = std::make_unique<const RE2>(regex, glob_re2_options());
  // RE2 reports a bad pattern through ok() rather than by throwing, and its error text is kept for
  // message().
  if (!re->ok()) return std::unexpected(GlobError{.kind = GlobError::Kind::Regex, .regex_error = re->error()});
  return re;
}

}  // namespace tev::registry
