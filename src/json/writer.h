#pragma once
// Writing JSON text, compact or indented by two spaces. Strings escape only '"', '\\' and the
// controls below U+0020 (\b \t \n \f \r, others \u00xx); '/' and non-ASCII are written raw.
// Doubles take the shortest digits that read back to the same value (see number.h).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace tev::json {

std::string to_string(const Value& value);         // compact
std::string to_string_pretty(const Value& value);  // "  " per level, ": " after keys

// A streaming writer for typed records; it places commas, colons and (in pretty mode) line
// breaks. Empty containers come out as [] and {}.
class Writer {
 public:
  explicit Writer(bool pretty = false) : pretty_(pretty) {}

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

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline();

  bool pretty_;
  std::string out_;
  // One entry per open container: whether it has a member yet.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

// Appends `s` as a quoted JSON string.
void append_quoted(std::string& out, std::string_view s);

}  // namespace tev::json
