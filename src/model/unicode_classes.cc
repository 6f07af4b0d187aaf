#include "model/unicode_classes.h"

#include <algorithm>
#include <array>

namespace tev::model {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Class items. Each ends with a named class or a range, never with a single character that a
// following `-y` would extend into a range. (None can end a range either: `x-\d` is read as
// the engine reads it, a range to an invalid escape, and left as written.)
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kNotDigit = "\\P{Nd}";
constexpr std::string_view kWord = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kSpace =
    "\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
    "\\x{2000}-\\x{200A}\\x{9}-\\x{D}";
constexpr std::string_view kNotSpace =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}"
    "\\x{1681}-\\x{1FFF}\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}"
    "\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}";

// A negated class cannot hold "not a word character" as one item; [^X\W] is the word
// characters outside X, which is the union of each kind of word character outside X.
constexpr std::array<std::string_view, 4> kOutsideEachWordKind = {"\\P{L}", "\\P{M}", "\\P{Nd}",
                                                                  "\\P{Pc}"};

bool is_perl_class(char c) {
  return c == 'd' || c == 'D' || c == 's' || c == 'S' || c == 'w' || c == 'W';
}

// The text that stands for \d..\W outside a bracket class.
std::string outside_class(char perl) {
  switch (perl) {
    case 'd': return std::string(kDigit);
    case 'D': return std::string(kNotDigit);
    case 's': return "[" + std::string(kSpace) + "]";
    case 'S': return "[^" + std::string(kSpace) + "]";
    case 'w': return "[" + std::string(kWord) + "]";
    default: return "[^" + std::string(kWord) + "]";
  }
}

// The item that stands for \d..\S inside a bracket class (\W is the caller's).
std::string_view inside_class(char perl) {
  switch (perl) {
    case 'd': return kDigit;
    case 'D': return kNotDigit;
    case 's': return kSpace;
    case 'S': return kNotSpace;
    default: return kWord;
  }
}

// The end of the UTF-8 sequence that starts at `p` (a stray byte counts as one).
std::size_t rune_end(std::string_view re, std::size_t p) {
  const auto lead = static_cast<unsigned char>(re[p]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(re.size(), p + length);
}

std::size_t past(std::string_view re, std::size_t from, char close) {
  const std::size_t at = re.find(close, from);
  return at == npos ? re.size() : at + 1;
}

// The end of the escape at `p` (a backslash) as the engine reads it: \p{Name} and \x{hex}
// through the brace, \pN and \xhh, an octal code of up to three digits, else the backslash
// and one character.
std::size_t escape_end(std::string_view re, std::size_t p) {
  const std::size_t n = re.size();
  if (p + 1 >= n) return n;
  const char c = re[p + 1];
  const std::size_t q = p + 2;
  const bool braced = c == 'p' || c == 'P' || c == 'x';
  if (braced && q < n && re[q] == '{') return past(re, q + 1, '}');
  if (c == 'p' || c == 'P') return q < n ? rune_end(re, q) : n;
  if (c == 'x') return std::min(n, q + 2);
  if (c >= '0' && c <= '7') {
    std::size_t end = q;
    while (end < n && end < q + 2 && re[end] >= '0' && re[end] <= '7') ++end;
    return end;
  }
  return rune_end(re, p + 1);
}

std::size_t character_end(std::string_view re, std::size_t p) {
  return re[p] == '\\' ? escape_end(re, p) : rune_end(re, p);
}

struct ClassItem {
  enum Kind { Named, Perl, Character };  // Character: one or a range of two
  Kind kind;
  std::size_t end;
  char perl = 0;  // the letter of \d..\W
};

// One item of a bracket class, in the order the engine tries them: [:name:], \p{Name}, a
// Perl class, a character or a range of two.
ClassItem class_item(std::string_view re, std::size_t p) {
  const std::size_t left = re.size() - p;
  if (left > 2 && re[p] == '[' && re[p + 1] == ':') {
    const std::size_t close = re.find(":]", p + 2);
    if (close != npos) return {ClassItem::Named, close + 2};
  }
  if (left > 2 && re[p] == '\\' && (re[p + 1] == 'p' || re[p + 1] == 'P'))
    return {ClassItem::Named, escape_end(re, p)};
  if (left >= 2 && re[p] == '\\' && is_perl_class(re[p + 1]))
    return {ClassItem::Perl, p + 2, re[p + 1]};
  std::size_t end = character_end(re, p);
  if (re.size() - end >= 2 && re[end] == '-' && re[end + 1] != ']')
    end = character_end(re, end + 1);
  return {ClassItem::Character, end};
}

struct ClassSpan {
  bool negated = false;
  bool nonword = false;  // holds \W
  std::size_t body = 0;  // the first item
  std::size_t close = npos;  // the closing ']', npos when the class never closes
};

ClassSpan class_span(std::string_view re, std::size_t open) {
  ClassSpan span;
  std::size_t at = open + 1;
  span.negated = at < re.size() && re[at] == '^';
  if (span.negated) ++at;
  span.body = at;
  for (bool first = true; at < re.size() && (re[at] != ']' || first); first = false) {
    const ClassItem item = class_item(re, at);
    span.nonword = span.nonword || item.perl == 'W';
    at = item.end;
  }
  if (at < re.size()) span.close = at;
  return span;
}

void append_character(std::string& out, std::string_view character) {
  if (character == "[") out.push_back('\\');
  out.append(character);
}

// The items of the class, each Perl class replaced, \W by `nonword`. A literal [ is written
// escaped: the engine reads [: as the start of a [:name:] whenever a :] follows anywhere, and
// a later copy of the same items could supply one.
void append_body(std::string& out, std::string_view re, const ClassSpan& span,
                 std::string_view nonword) {
  for (std::size_t at = span.body; at < span.close;) {
    const ClassItem item = class_item(re, at);
    if (item.kind == ClassItem::Perl) {
      out.append(item.perl == 'W' ? nonword : inside_class(item.perl));
    } else if (item.kind == ClassItem::Character) {
      const std::size_t low_end = character_end(re, at);
      append_character(out, re.substr(at, low_end - at));
      if (low_end < item.end) {  // a range
        out.push_back('-');
        append_character(out, re.substr(low_end + 1, item.end - low_end - 1));
      }
    } else {
      out.append(re.substr(at, item.end - at));
    }
    at = item.end;
  }
}

void append_class(std::string& out, std::string_view re, const ClassSpan& span) {
  if (!span.nonword) {
    out.append(span.negated ? "[^" : "[");
    append_body(out, re, span, {});
    out.push_back(']');
  } else if (!span.negated) {  // [X\W]: X, or not a word character
    // \P{Any}, the empty class, holds the place of \W so that its neighbours stay apart.
    out.append("(?:[");
    append_body(out, re, span, "\\P{Any}");
    out.append("]|[^").append(kWord).append("])");
  } else {
    out.append("(?:");
    for (std::string_view outside_kind : kOutsideEachWordKind) {
      out.append("[^");
      append_body(out, re, span, outside_kind);
      out.append("]|");
    }
    out.back() = ')';
  }
}

}  // namespace

std::string with_unicode_classes(std::string_view re) {
  std::string out;
  out.reserve(re.size());
  std::size_t at = 0;
  while (at < re.size()) {
    if (re[at] == '[') {
      const ClassSpan span = class_span(re, at);
      if (span.close == npos) break;  // refused as written; copied below
      append_class(out, re, span);
      at = span.close + 1;
    } else if (re[at] != '\\') {
      out.push_back(re[at++]);
    } else if (at + 1 < re.size() && re[at + 1] == 'Q') {  // literal text up to \E
      const std::size_t close = re.find("\\E", at + 2);
      const std::size_t end = close == npos ? re.size() : close + 2;
      out.append(re.substr(at, end - at));
      at = end;
    } else if (at + 1 < re.size() && is_perl_class(re[at + 1])) {
      out.append(outside_class(re[at + 1]));
      at += 2;
    } else {
      const std::size_t end = escape_end(re, at);
      out.append(re.substr(at, end - at));
      at = end;
    }
  }
  out.append(re.substr(at));
  return out;
}

}  // namespace tev::model
