/*
 * Writes JSON text, or builds a Value tree, from a sequence of calls, plus the string-escaping
 * helpers these use. In text modes every value, key and closing bracket passes through check_keep,
 * and once the text outgrows keep_, spill decides among three paths: keep writing, drop the text
 * or set it aside and count the rest, or, for a resumed writer, switch back to writing. In tree
 * mode the open_ and keys_ stacks hold open containers, and place and close_tree attach each
 * finished value to its parent. value_until walks a Value with its own stack and feeds those same
 * calls.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "json/number.h"
#include "support/byte_scan.h"

namespace tev::json {

std::size_t write_escape(unsigned char c, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  char short_form = 0;
  switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\b': short_form = 'b'; break;
    case '\t': short_form = 't'; break;
    case '\n': short_form = 'n'; break;
    case '\f': short_form = 'f'; break;
    case '\r': short_form = 'r'; break;
  }
  out[0] = '\\';
  if (short_form != 0) {
    out[1] = short_form;
    return 2;
  }
  const char u[5] = {'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  std::memcpy(out + 1, u, 5);
  return 6;
}

// Copies each run of bytes between escaped ones in a single append; `run` marks where the current
// unescaped run starts. For a"b: "a" is appended, run becomes 2, the quote is escaped, then "b" is
// appended after the loop.
void append_quoted(std::string& out, std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = support::next_escaped(s, 0);
  // Reserves only the unescaped size plus the two quotes; escapes may grow the string past it.
  out.reserve(out.size() + n + 2);
  out += '"';
  std::size_t run = 0;
  for (; i < n; i = support::next_escaped(s, i + 1)) {
    out.append(s.data() + run, i - run);
    run = i + 1;
    char e[kMaxEscape];
    out.append(e, write_escape(static_cast<unsigned char>(s[i]), e));
  }
  out.append(s.data() + run, n - run);
  out += '"';
}

bool append_quoted_until(std::string& out, std::string_view s, std::size_t limit) {
  // Every byte of `s` is written as one byte or more, each on its own, so the quoted text of
  // the first `room` bytes is the start of the whole one and at least `room` bytes long.
  const std::size_t room = limit > out.size() ? limit - out.size() : 0;
  // A string shorter than the room fits whole. Otherwise its first `room` bytes, with the opening
  // quote, bring out to at least `limit`: with out at 90 and limit 100, ten bytes go in and out
  // ends at 101 or more.
  if (s.size() < room) {
    append_quoted(out, s);
    return true;
  }
  append_quoted(out, s.substr(0, room));
  out.pop_back();  // the closing quote: the text goes on
  return false;
}

// Each escaped byte adds its escape length minus the one byte already counted in s.size(); a
// single newline gives 1 + 2 + 1 = 4.
std::uint64_t quoted_size(std::string_view s) {
  std::uint64_t size = s.size() + 2;
  for (std::size_t i = support::next_escaped(s, 0); i < s.size(); i = support::next_escaped(s, i + 1)) {
    char e[kMaxEscape];
    size += write_escape(static_cast<unsigned char>(s[i]), e) - 1;
  }
  return size;
}

// With no container open the value becomes the root. An object takes it under the key key() left
// in keys_.back(), which is moved out here.
void Writer::place(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
  } else if (Array* a = open_.back().as_array()) {
    a->push_back(std::move(v));
  } else {
    open_.back().as_object()->insert_or_assign(std::move(keys_.back()), std::move(v));
  }
}

void Writer::newline() {
  if (counting_) {
    // Counting adds the break and its indentation without writing them: at depth 3 that is 7
    // bytes. A resumed writer then recomputes keep_, since dropped_ moved.
    count(1 + 2 * std::uint64_t{depth_});
    if (resume_at_ != 0) keep_ = keep_until_resume();
    return;
  }
  out_ += '\n';
  out_.append(2 * depth_, ' ');
  // indent_ totals the indentation written, which past_room weighs against the other bytes.
  indent_ += 2 * depth_;
}

void Writer::bound(std::uint64_t limit, IndentRoom room) {
  // Ignored while counting. Otherwise the first check falls one check_step in, or at the limit if
  // that is sooner.
  if (counting_) return;
  limit_ = limit;
  room_ = room;
  keep_ = std::min(limit, check_step());
}

bool Writer::past_room() const {
  // With floor 1<<20 and per_byte 8, 200000 other bytes allow 1048576 + 1600000 bytes of
  // indentation. An overflowing product counts as unlimited room.
  if (indent_ <= room_.floor) return false;
  const std::uint64_t other = out_.size() - indent_;
  std::uint64_t allowed;
  if (__builtin_mul_overflow(other, room_.per_byte, &allowed)) return false;
  return indent_ - room_.floor > allowed;
}

void Writer::resume(std::string text, std::uint64_t size) {
  text.reserve(static_cast<std::size_t>(size));
  // Nothing was set aside, so the writer simply writes into the reserved buffer.
  if (text.empty()) {
    out_ = std::move(text);
    return;
  }
  aside_ = std::move(text);
  resume_at_ = aside_.size();
  counting_ = true;
  keep_ = keep_until_resume();
}

void Writer::spill() {
  if (!counting_) {
    // Within limit and room, the next check moves one step further on.
    if (out_.size() <= limit_ && !past_room()) {
      keep_ = std::min(limit_, out_.size() + check_step());
      return;
    }
    count(out_.size());
    // Past the limit the text is discarded; past the room only, it is kept in aside_ for a later
    // resume().
    if (out_.size() > limit_) std::string().swap(out_);  // refused whatever follows
    else aside_ = std::exchange(out_, std::string());
    counting_ = true;
    keep_ = kScratch;
    return;
  }
  // The count plus the scratch now equals the size set aside, so the scratch duplicates its tail;
  // writing resumes after it with no further checks.
  if (resume_at_ != 0 && dropped_ + out_.size() == resume_at_) {
    // Here the text set aside ends: what the scratch holds is its tail, written already.
    out_ = std::move(aside_);
    dropped_ = 0;
    counting_ = false;
    keep_ = UINT64_MAX;
    resume_at_ = 0;
    return;
  }
  // Plain counting: tally the scratch bytes and empty it.
  count(out_.size());
  out_.clear();
  if (resume_at_ != 0) keep_ = keep_until_resume();
}

void Writer::null() {
  if (mode_ == Mode::tree) return place(Value());
  before_value();
  out_ += "null";
}

void Writer::boolean(bool b) {
  if (mode_ == Mode::tree) return place(Value(b));
  before_value();
  out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t n) {
  if (mode_ == Mode::tree) return place(Value(n));
  before_value();
  char buf[24];
  // 24 bytes hold the 20 digits of the largest uint64 and the sign plus 19 digits of the smallest
  // int64.
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void Writer::i64(std::int64_t n) {
  if (mode_ == Mode::tree) return place(Value(n));
  before_value();
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

void Writer::f64(double d) {
  if (mode_ == Mode::tree) return place(Value(d));
  before_value();
  if (std::isfinite(d)) {
    append_double(out_, d);
  } else {
    out_ += "null";
  }
}

void Writer::string(std::string_view s) {
  if (mode_ == Mode::tree) return place(Value(s));
  before_value();
  append_quoted(out_, s);
}

bool Writer::string_until(std::string_view s, std::uint64_t limit) {
  // UINT64_MAX means unbounded: the ordinary, uncut path.
  if (limit == UINT64_MAX) {
    string(s);
    return true;
  }
  before_value();
  return append_quoted_until(out_, s, static_cast<std::size_t>(limit));
}

bool Writer::key_until(std::string_view k, std::uint64_t limit) {
  if (limit == UINT64_MAX) {
    key(k);
    return true;
  }
  before_value();
  if (!append_quoted_until(out_, k, static_cast<std::size_t>(limit))) return false;
  // The colon follows only a key written whole; a cut key leaves after_key_ unset.
  out_ += mode_ == Mode::pretty ? ": " : ":";
  after_key_ = true;
  return true;
}

void Writer::begin_array() {
  if (mode_ == Mode::tree) {
    open_.emplace_back(Array{});
    keys_.emplace_back();
    return;
  }
  before_value();
  out_ += '[';
  ++depth_;
  has_member_ = false;
}

void Writer::end_array() {
  if (mode_ == Mode::tree) return close_tree();
  check_keep();
  // Only a container that got members takes a line break before its bracket, so empty ones come
  // out as [] and {}. The enclosing container now has this one as a member.
  const bool any = has_member_;
  --depth_;
  has_member_ = true;
  if (mode_ == Mode::pretty && any) newline();
  out_ += ']';
}

void Writer::begin_object() {
  if (mode_ == Mode::tree) {
    open_.emplace_back(Object{});
    keys_.emplace_back();
    return;
  }
  before_value();
  out_ += '{';
  ++depth_;
  has_member_ = false;
}

// Pops the innermost container and places it into its parent, or as the root.
void Writer::close_tree() {
  Value v = std::move(open_.back());
  open_.pop_back();
  keys_.pop_back();
  place(std::move(v));
}

void Writer::key(std::string_view k) {
  if (mode_ == Mode::tree) {
    keys_.back().assign(k);
    return;
  }
  before_value();
  append_quoted(out_, k);
  out_ += mode_ == Mode::pretty ? ": " : ":";
  after_key_ = true;
}

void Writer::end_object() {
  if (mode_ == Mode::tree) return close_tree();
  check_keep();
  const bool any = has_member_;
  --depth_;
  has_member_ = true;
  if (mode_ == Mode::pretty && any) newline();
  out_ += '}';
}

void Writer::value(const Value& root) { value_until(root, UINT64_MAX); }

bool Writer::value_until(const Value& root, std::uint64_t limit) {
  // Tree mode stores a copy of the whole value; the limit plays no part.
  if (mode_ == Mode::tree) {
    place(root);
    return true;
  }
  // Explicit stack: values built in code may nest deeper than any reader allows.
  struct Frame {
    const Value* v;
    std::size_t next;  // array index
    Object::const_iterator it;
  };
  std::vector<Frame> stack;
  auto open = [&](const Value& v) {
    switch (v.kind()) {
      case Kind::Null: null(); break;
      case Kind::Bool: boolean(v.get_bool()); break;
      case Kind::U64: u64(v.get_u64()); break;
      case Kind::I64: i64(v.get_i64()); break;
      case Kind::F64: f64(v.get_f64()); break;
      // Only a string can be cut short here; other scalars are always written whole.
      case Kind::String: return string_until(v.get_string(), limit);
      case Kind::Array:
        begin_array();
        stack.push_back({&v, 0, {}});
        break;
      case Kind::Object:
        begin_object();
        stack.push_back({&v, 0, v.get_object().begin()});
        break;
    }
    return true;
  };
  if (!open(root)) return false;
  while (!stack.empty()) {
    // Checked once per step, so the text may pass the limit by the last member written.
    if (out_.size() >= limit) return false;
    Frame& f = stack.back();
    if (f.v->is_array()) {
      const Array& a = f.v->get_array();
      if (f.next == a.size()) {
        stack.pop_back();
        end_array();
        continue;
      }
      if (!open(a[f.next++])) return false;
    } else {
      if (f.it == f.v->get_object().end()) {
        stack.pop_back();
        end_object();
        continue;
      }
      auto it = f.it++;
      // A cut key stops the walk before its value is opened.
      if (!key_until(it->first, limit) || !open(it->second)) return false;
    }
  }
  return true;
}

std::string to_string(const Value& value) {
  Writer w(false);
  w.value(value);
  return w.take();
}

std::string to_string_pretty(const Value& value) {
  Writer w(true);
  w.value(value);
  return w.take();
}

}  // namespace tev::json
