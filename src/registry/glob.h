#pragma once
// Globs compiled to RE2. One compiler serves two dialects that differ only in their
// options:
//
//   registry matching  (literal_separator=false, backslash_escape=false)
//     `*` is any run of characters and `?` any one character, `/` included; a
//     backslash is an ordinary character.
//   walker patterns    (literal_separator=true, backslash_escape=true)
//     `*`, `?` and classes never match `/`; `\` takes the next character literally.
//
// Common to both: case-sensitive; `**` standing as a whole path component matches
// any number of components ("**" alone matches everything, "**/x" x at any depth,
// "a/**" everything below a, "a/**/b" b at any depth below a); any other run of stars
// is one `*`. `[...]` is a class of characters and ranges, negated by a leading `!`,
// with `]` taken literally as its first member; `{a,b}` gives alternatives (not
// nested); a `]` outside a class and a `,` outside braces are ordinary characters.
// The whole text must match.
//
// Braces are compiled to regex alternation, never expanded, so the regex grows
// linearly with the glob and RE2's own memory bound caps the rest.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace tev::registry {

struct GlobOptions {
  bool literal_separator = false;
  bool backslash_escape = false;
};

// Why a glob is malformed, or why RE2 refused the regex made from it.
struct GlobError {
  enum class Kind : std::uint8_t {
    DanglingEscape,      // "dangling '\'"
    UnclosedClass,       // "unclosed character class; missing ']'"
    InvalidRange,        // "invalid range; '{range_low}' > '{range_high}'"
    NestedAlternates,    // "nested alternate groups are not allowed"
    UnopenedAlternates,  // "unopened alternate group; missing '{'"
    UnclosedAlternates,  // "unclosed alternate group; missing '}'"
    Regex,               // RE2's own text
  };
  Kind kind = Kind::Regex;
  char32_t range_low = 0, range_high = 0;  // InvalidRange: the range's ends, in that order
  std::string regex_error;                 // Regex: RE2's text

  std::string message() const;
};

// The RE2 source (unanchored) for `glob`, or the reason the glob is malformed.
std::expected<std::string, GlobError> glob_to_regex(std::string_view glob, GlobOptions options);

// RE2 options shared by every glob regex: UTF-8, `.` also matches a newline, no
// logging.
RE2::Options glob_re2_options();

// Compiles `regex` (as produced above); a refusal is a Regex error with RE2's text.
std::expected<std::unique_ptr<const RE2>, GlobError> compile_regex(const std::string& regex);

}  // namespace tev::registry
