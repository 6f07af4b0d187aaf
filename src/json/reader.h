#pragma once
// Reading JSON text. `parse` reads one complete text into a generic Value. `TextReader` is the
// single-pass scanner under it, also driven by typed reading (typed.h): it keeps the byte
// index, the nesting depth (limit 128) and positions its errors by byte offset; the entry point
// that reports one works out " at line L column C" (`locate`), where the column counts bytes
// since the last LF.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/error.h"
#include "json/plain_scanner.h"
#include "json/value.h"
#include "support/byte_scan.h"

namespace tev::json {

// Reads one JSON value; whitespace may surround it, anything else after it fails with
// "trailing characters".
Result<Value> parse(std::string_view text);

inline constexpr int kDepthLimit = 128;

class TextReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips JSON whitespace and returns the next byte without consuming it (nullopt at the end).
  std::optional<unsigned char> skip_ws() {
    // Most values follow their separator directly; only real whitespace takes the loop.
    if (index_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (c > ' ') return c;
      // One space, as common writers put after a colon or a comma.
      if (c == ' ' && index_ + 1 < text_.size()) {
        c = static_cast<unsigned char>(text_[index_ + 1]);
        if (c > ' ') {
          ++index_;
          return c;
        }
      }
    }
    return skip_ws_slow();
  }
  void eat() { ++index_; }
  std::size_t index() const { return index_; }
  // Where reading stands, to read the same value again another way.
  struct Mark {
    std::size_t index;
    int remaining_depth;
  };
  Mark mark() const { return {index_, remaining_depth_}; }
  void rewind(Mark m) {
    index_ = m.index;
    remaining_depth_ = m.remaining_depth;
  }
  bool at_end() const { return index_ >= text_.size(); }
  // The text not yet read, for a caller that reads a known form by hand; `consume` then moves
  // past the complete values it read.
  std::string_view rest() const { return text_.substr(index_); }
  void consume(std::size_t n) { index_ += n; }

  // Errors positioned where reading stands (`here`), or just past the byte looked at
  // (`past_peek`, the end of the text at most).
  Error here(ErrorCode code) const;
  Error past_peek(ErrorCode code) const;
  // Gives an unpositioned error the current position.
  Error fix(Error e) const;
  Error position(Error e, std::size_t index) const;
  // Works out line and column of an error this reader positioned, for the entry point that
  // reports it (the errors of tries that fail and are dropped never pay the count); any other
  // error comes back as it is.
  Error locate(Error e) const;

  // Nesting: `enter` fails with "recursion limit exceeded" at the 128th open container.
  Status enter();
  void leave() { ++remaining_depth_; }

  // Scalars. `parse_ident` checks the rest of a keyword after its first byte was eaten.
  Status parse_ident(std::string_view rest);
  // After an eaten '-' (positive false) or at the first digit: u64, i64 (negative) or double.
  Result<Value> parse_number(bool positive);
  // After the opening quote was eaten: appends the decoded text to `out`.
  Status parse_string(std::string& out);
  // The same into a buffer of the reader's, for text that is only looked at (an enum name, a
  // date): no allocation once the buffer has grown. The view lasts until the reader next
  // reads a string.
  Result<std::string_view> parse_string_borrowed() {
    const std::size_t len = plain_run(index_);
    if (index_ + len < text_.size() && text_[index_ + len] == '"') {
      const std::string_view out = text_.substr(index_, len);
      index_ += len + 1;
      return out;
    }
    return borrow_string();
  }

  // Generic value at the current point (depth counted).
  Result<Value> parse_value();
  // The same for an object, at its opening brace: its entries go into `o`.
  Status parse_object(Object& o);
  // Checks the syntax of one value and skips it; no recursion, and no depth limit unless
  // limit_skipped_depth was called.
  Status skip_value();
  // Makes skip_value count the containers it opens against the depth limit as parse_value
  // does, for a reader whose outcome must not depend on whether a value was read or skipped.
  void limit_skipped_depth() { limit_skipped_depth_ = true; }
  // While set, parse_object refuses a key its object already holds with "duplicate field",
  // placed as a record's reader places it, instead of keeping the last value. Returns the
  // setting it replaces; RepeatedKeysRefused sets it for a scope.
  bool refuse_repeated_keys(bool refuse) { return std::exchange(refuse_repeated_keys_, refuse); }

  // A value that is not what `what` expects: reads the scalar (or looks at the bracket) and
  // reports "invalid type: {found}, expected {what}" after it; syntax errors take precedence.
  Error invalid_type(std::string_view what);

  // Containers, after their opening bracket was eaten. `next_*` return false at the end.
  Result<bool> next_element(bool& first) {
    // Usual text: the item follows the bracket or the comma directly, after one space, or on
    // a line of its own (pretty text).
    const std::size_t n = text_.size();
    if (index_ + 2 < n) {
      std::size_t at = index_;
      if (!first) {
        if (text_[at] != ',') return next_element_general(first);
        ++at;
      }
      at = past_layout(at);
      if (at < n && text_[at] > ' ' && text_[at] != ']') {
        first = false;
        index_ = at;
        return true;
      }
    }
    return next_element_general(first);
  }
  Result<bool> next_key(bool& first, std::string& key);
  // The same, the key borrowed: a view into the text when it holds no escape, else into the
  // reader's buffer. It lasts until the reader next reads a string.
  Result<bool> next_key_borrowed(bool& first, std::string_view& key) {
    // Usual text puts the quote right after the brace or the comma, after one space, or on a
    // line of its own (pretty text); a key of plain bytes is then viewed where it stands.
    // Anything else takes the general road from the start.
    const std::size_t n = text_.size();
    if (index_ + 2 < n) {
      std::size_t at = index_;
      if (!first) {
        if (text_[at] != ',') return next_key_general(first, key);
        ++at;
      }
      at = past_layout(at);
      if (at >= n || text_[at] != '"') return next_key_general(first, key);
      ++at;
      const std::size_t len = plain_run(at);
      if (at + len < n && text_[at + len] == '"') {
        first = false;
        key = text_.substr(at, len);
        index_ = at + len + 1;
        return true;
      }
    }
    return next_key_general(first, key);
  }
  // An unsigned integer of at most 18 digits in plain form (no fraction or exponent) that
  // does not exceed `max`: read into `out`. Otherwise false, with nothing consumed but the
  // whitespace, for the general number reader to take (and report) it.
  bool small_unsigned(std::uint64_t max, std::uint64_t& out) {
    if (!skip_ws()) return false;
    PlainScanner plain(rest());
    const auto v = plain.unsigned_integer(max);
    if (!v) return false;
    consume(plain.consumed());
    out = *v;
    return true;
  }
  Status parse_colon() {
    if (index_ < text_.size() && text_[index_] == ':') {
      ++index_;
      return {};
    }
    return parse_colon_general();
  }
  Status end_seq();
  Status end_map();
  // Move as end_seq / end_map would, without reporting (the caller already failed).
  void pass_end_seq();
  void pass_end_map();
  // Only whitespace may follow the top-level value.
  Status end();

 private:
  std::optional<unsigned char> skip_ws_slow();
  Result<bool> next_key_general(bool& first, std::string_view& key);
  Result<bool> next_element_general(bool& first);
  Status parse_colon_general();
  // Past the layout a writer puts between items: one space, or a line break and the next
  // line's indentation of spaces. Anything else is left to the general road.
  std::size_t past_layout(std::size_t at) const {
    const std::size_t n = text_.size();
    if (at >= n) return at;
    if (text_[at] == ' ') return at + 1;
    if (text_[at] != '\n') return at;
    ++at;
    while (at < n && text_[at] == ' ') ++at;
    return at;
  }
  // How many bytes from `from` on are plain: printable ASCII other than a quote or a backslash.
  std::size_t plain_run(std::size_t from) const {
    return support::plain_prefix(text_.substr(from));
  }
  Status scan_string(std::string& out, bool skipping);
  // After the opening quote: a string of plain bytes (printable ASCII, no escape) is viewed
  // where it stands; anything else is decoded into the buffer, with the errors of parse_string.
  Result<std::string_view> borrow_string();
  // What lists and objects share before an item: past the comma (none before the first), then
  // the item's first character; nothing at `close`. Running out of text fails with `eof`, and
  // anything but a comma between items with `comma_or_end`.
  Result<std::optional<unsigned char>> item_start(bool& first, char close, ErrorCode eof,
                                                  ErrorCode comma_or_end);
  // What both key readers share: past the separator and the key's opening quote.
  Result<bool> key_start(bool& first);
  Status parse_escape(std::string& out);
  Result<std::uint16_t> hex4();
  Result<double> finish_double(bool positive, std::size_t start);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = kDepthLimit;
  bool limit_skipped_depth_ = false;
  bool refuse_repeated_keys_ = false;
  std::string scratch_;
};

// Objects read while it lives refuse repeated keys, as records do.
class RepeatedKeysRefused {
 public:
  explicit RepeatedKeysRefused(TextReader& r) : r_(r), was_(r.refuse_repeated_keys(true)) {}
  ~RepeatedKeysRefused() { r_.refuse_repeated_keys(was_); }
  RepeatedKeysRefused(const RepeatedKeysRefused&) = delete;
  RepeatedKeysRefused& operator=(const RepeatedKeysRefused&) = delete;

 private:
  TextReader& r_;
  bool was_;
};

}  // namespace tev::json
