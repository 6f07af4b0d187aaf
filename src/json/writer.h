#pragma once
// Writing JSON text, compact or indented by two spaces. Strings escape only '"', '\\' and the
// controls below U+0020 (\b \t \n \f \r, others \u00xx); '/' and non-ASCII are written raw.
// Doubles take the shortest digits that read back to the same value (see number.h).

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace tev::json {

std::string to_string(const Value& value);         // compact
std::string to_string_pretty(const Value& value);  // "  " per level, ": " after keys

// A streaming writer for typed records; it places commas, colons and (in pretty mode) line
// breaks. Empty containers come out as [] and {}. In tree mode it builds a Value instead of
// text (objects then sort their keys, like every generic object).
//
// The text of the compact and pretty modes goes to a sink: the text itself, or a count of its
// bytes. Counting runs the very calls that would write, so it gives the exact size of the text
// without holding it: however far the indentation of deep nesting takes it, counting holds a
// few kilobytes (and the longest string or key). A text writer can also be told to keep at
// most so many bytes: past that it drops its text and counts the rest, so size() still tells
// the whole text's size (bounded_text.h refuses an output too large that way).
class Writer {
 public:
  enum class Mode : std::uint8_t { compact, pretty, tree };
  enum class Sink : std::uint8_t { text, count };
  explicit Writer(bool pretty = false) : mode_(pretty ? Mode::pretty : Mode::compact) {}
  explicit Writer(Mode mode, Sink sink = Sink::text)
      : mode_(mode), counting_(sink == Sink::count), keep_(counting_ ? kScratch : UINT64_MAX) {}

  void null();
  void boolean(bool b);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void f64(double d);  // non-finite doubles are written as null
  void string(std::string_view s);
  void value(const Value& v);  // walks with its own stack

  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view k);
  void end_object();

  // Once the text passes `bytes` (checked before each value, key and closing bracket), it is
  // dropped and the writer counts from there on.
  void keep_at_most(std::uint64_t bytes) {
    if (!counting_) keep_ = bytes;
  }
  // Bytes written so far, or counted (saturating at the largest std::uint64_t).
  std::uint64_t size() const {
    return out_.size() > UINT64_MAX - dropped_ ? UINT64_MAX : dropped_ + out_.size();
  }
  // Whether the writer counts rather than writes (from the start, or since its text was
  // dropped): its text is then not the whole.
  bool counting() const { return counting_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }
  // Drops the text written so far (the caller has consumed it, e.g. hashed it); the open
  // containers stay open, so writing goes on where it stood.
  void clear_text() { out_.clear(); }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  Value take_value() { return std::move(root_); }  // tree mode

 private:
  // The comma (and in pretty mode the line break) a value needs where it stands.
  void before_value() {
    check_keep();
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (has_member_) out_ += ',';
    has_member_ = true;
    if (mode_ == Mode::pretty) newline();
  }
  void newline();
  void check_keep() {
    if (out_.size() > keep_) [[unlikely]] spill();
  }
  void spill();
  void place(Value v);  // tree mode
  void close_tree();

  // Counting writes into a scratch text that is emptied whenever it passes kScratch bytes
  // (check_keep), so counting and writing are one road; only a line break, whose indentation
  // grows with depth, is counted without being written.
  static constexpr std::uint64_t kScratch = 1 << 14;
  void count(std::uint64_t n) { dropped_ = n > UINT64_MAX - dropped_ ? UINT64_MAX : dropped_ + n; }

  Mode mode_;
  bool counting_ = false;
  std::uint64_t dropped_ = 0;  // bytes counted, or written and then dropped
  std::uint64_t keep_ = UINT64_MAX;
  std::string out_;
  // Open containers, and whether the innermost has a member yet (an enclosing one always has:
  // the container inside it).
  std::size_t depth_ = 0;
  bool has_member_ = false;
  bool after_key_ = false;
  // Tree mode: open containers with the key each one waits to fill.
  std::vector<Value> open_;
  std::vector<std::string> keys_;
  Value root_;
};

// Appends `s` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view s);

// The piece of that escaping for writers with buffers of their own (support::next_escaped
// finds the bytes): a byte's escape written at `out` (at most kMaxEscape characters; the
// length is returned).
inline constexpr std::size_t kMaxEscape = 6;
std::size_t write_escape(unsigned char c, char* out);

}  // namespace tev::json
