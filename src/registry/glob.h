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

// The RE2 source (unanchored) for `glob`, or the reason the glob is malformed.
std::expected<std::string, std::string> glob_to_regex(std::string_view glob, GlobOptions options);

// RE2 options shared by every glob regex: UTF-8, `.` also matches a newline, no
// logging.
RE2::Options glob_re2_options();

// Compiles `regex` (as produced above); the error is RE2's text.
std::expected<std::unique_ptr<const RE2>, std::string> compile_regex(const std::string& regex);

}  // namespace tev::registry
