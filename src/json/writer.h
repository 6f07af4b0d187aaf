#pragma once
// Writing JSON text, compact or indented by two spaces. Strings escape only '"', '\\' and the
// controls below U+0020 (\b \t \n \f \r, others \u00xx); '/' and non-ASCII are written raw.
// Doubles take the shortest digits that read back to the same value (see number.h).

#include <algorithm>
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
// few kilobytes (and the longest string or key). A text writer can also be bounded: past its
// limit, or once its indentation outgrows its room, it stops writing and counts the rest, so
// size() still tells the whole text's size (bounded_text.h refuses an output too large that
// way, and writes one within the limit once).
//
// Why indentation has a room of its own: every other byte of a text stands for something its
// caller holds, so a text made of them grows no faster than its input. Indentation alone grows
// with the square of the nesting, so only a text mostly made of it can ask for gigabytes from
// a few kilobytes of input.
struct IndentRoom {
  std::uint64_t floor = std::uint64_t{1} << 20;  // indentation any text may hold
  std::uint64_t per_byte = 8;                    // and so much more for each other byte
};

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
  // A text writer's value() that stops once its text holds `limit` bytes or more, so that the
  // start of a large value costs what the start takes: it may hold a little more (a number, or
  // an escape, is written whole). Returns whether the whole value was written.
  bool value_until(const Value& v, std::uint64_t limit);

  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view k);
  void end_object();

  // Bounds a text writer, before it writes. Once the text passes `limit`, it is dropped; once
  // its indentation passes `room`, it is set aside (a text that deep may yet pass the limit).
  // Either way the writer counts from there on. Checked before a value, key or closing bracket
  // each time the text has grown by a sixteenth of the room's floor (at most kCheckStep bytes,
  // at least one), so a text that passes its room is caught within that much more of it.
  void bound(std::uint64_t limit, IndentRoom room);
  // The text set aside when the indentation outgrew its room (empty when none was).
  std::string take_aside() { return std::move(aside_); }
  // Makes a fresh writer take up a text set aside by a writer that made the same calls: it
  // counts them up to where `text` ends, then writes on after it, into a text of `size` bytes.
  // The text set aside is so written once, and the rest once.
  void resume(std::string text, std::uint64_t size);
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
  void reserve(std::size_t bytes) {
    if (!counting_) out_.reserve(bytes);
  }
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
  // string() and key() with their quoted text cut once the text holds `limit` bytes; whether
  // they were written whole.
  bool string_until(std::string_view s, std::uint64_t limit);
  bool key_until(std::string_view k, std::uint64_t limit);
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
  static constexpr std::uint64_t kCheckStep = 1 << 16;
  void count(std::uint64_t n) { dropped_ = n > UINT64_MAX - dropped_ ? UINT64_MAX : dropped_ + n; }
  bool past_room() const;
  std::uint64_t check_step() const { return std::clamp<std::uint64_t>(room_.floor / 16, 1, kCheckStep); }
  // While a resumed writer counts: the scratch text's size at which the count reaches the text
  // set aside, so that the fast check in check_keep stops at exactly the call it was set aside
  // at (every call writes a byte or more into the scratch text after its check, so the count
  // meets that size at a check, not between two).
  std::uint64_t keep_until_resume() const {
    return std::min<std::uint64_t>(kScratch, resume_at_ - dropped_ - 1);
  }

  Mode mode_;
  bool counting_ = false;
  std::uint64_t dropped_ = 0;  // bytes counted, or written and then dropped
  std::uint64_t keep_ = UINT64_MAX;
  std::string out_;
  // Bounded text writers: the limit, the room and the indentation written so far, the text
  // set aside; resumed ones: the size at which they write on (0: none).
  std::uint64_t limit_ = UINT64_MAX;
  IndentRoom room_{UINT64_MAX, 0};
  std::uint64_t indent_ = 0;
  std::string aside_;
  std::uint64_t resume_at_ = 0;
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
// Appends the start of `s` quoted until `out` holds `limit` bytes or more (at most an escape
// more), or all of it, closing quote included, when it fits: whether it did.
bool append_quoted_until(std::string& out, std::string_view s, std::size_t limit);
// The bytes append_quoted would add for `s`, without writing them.
std::uint64_t quoted_size(std::string_view s);

// The piece of that escaping for writers with buffers of their own (support::next_escaped
// finds the bytes): a byte's escape written at `out` (at most kMaxEscape characters; the
// length is returned).
inline constexpr std::size_t kMaxEscape = 6;
std::size_t write_escape(unsigned char c, char* out);

}  // namespace tev::json
