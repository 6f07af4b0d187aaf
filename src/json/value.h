#pragma once
// The generic JSON value: null, boolean, non-negative integer (u64), negative integer (i64),
// double, string, array, object. Objects keep their keys sorted by UTF-8 bytes; integers and
// doubles stay distinct (`1` is not `1.0`). A signed integer that is not negative is stored as
// u64, so one number has one representation and equality is exact. Copy, comparison and
// destruction walk the tree with an explicit stack, so values built deeper than the reader's
// limit are safe too.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tev::json {

class Value;
using Array = std::vector<Value>;
// std::less<> compares std::string with char_traits<char>, i.e. as unsigned bytes.
using Object = std::map<std::string, Value, std::less<>>;

// The kinds held through a pointer come last.
enum class Kind : std::uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

class Value {
 public:
  Value() noexcept : kind_(Kind::Null) {}
  Value(std::nullptr_t) noexcept : kind_(Kind::Null) {}
  Value(bool b) noexcept : kind_(Kind::Bool) { u_.b = b; }
  // Any integer type: negative values are i64, the rest u64.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  Value(I i) noexcept {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        kind_ = Kind::I64;
        u_.i = static_cast<std::int64_t>(i);
        return;
      }
    }
    kind_ = Kind::U64;
    u_.u = static_cast<std::uint64_t>(i);
  }
  // A non-finite double has no JSON form and becomes null.
  Value(double d) noexcept;
  // A double that the text wrote as an integer literal too long for 64 bits (the reader keeps
  // such numbers as doubles). It is an ordinary double in every respect but one: a caller
  // that wants an integer can tell it from a fraction or an exponent form such as 1e20.
  static Value long_integer(double d) noexcept;
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a);
  Value(Object o);

  // Moving and destroying a value that holds nothing on the heap are the common case (every
  // record member starts out null), so they are inline and only a held block costs a call.
  Value(const Value& other);
  Value(Value&& other) noexcept : kind_(Kind::Null) { steal(other); }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      // `other` may live inside this value; detach it before freeing.
      Value tmp(std::move(other));
      if (on_heap()) destroy();
      steal(tmp);
    }
    return *this;
  }
  ~Value() {
    if (on_heap()) destroy();
  }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_u64() const { return kind_ == Kind::U64; }
  bool is_i64() const { return kind_ == Kind::I64; }  // always negative
  bool is_double() const { return kind_ == Kind::F64; }
  bool is_long_integer() const { return kind_ == Kind::F64 && long_integer_; }
  bool is_integer() const { return kind_ == Kind::U64 || kind_ == Kind::I64; }
  bool is_number() const { return is_integer() || is_double(); }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Checked access: empty / nullptr when the value is of another kind.
  std::optional<bool> as_bool() const;
  std::optional<std::uint64_t> as_u64() const;  // integers that fit u64
  std::optional<std::int64_t> as_i64() const;   // integers that fit i64
  // Any number, converted. Inline: evaluation reads numbers through it once per item.
  std::optional<double> as_f64() const {
    switch (kind_) {
      case Kind::U64: return static_cast<double>(u_.u);
      case Kind::I64: return static_cast<double>(u_.i);
      case Kind::F64: return u_.d;
      default: return std::nullopt;
    }
  }
  const std::string* as_string() const;
  std::string* as_string();
  const Array* as_array() const;
  Array* as_array();
  const Object* as_object() const;
  Object* as_object();

  // Unchecked access: the kind must match.
  bool get_bool() const { return u_.b; }
  std::uint64_t get_u64() const { return u_.u; }
  std::int64_t get_i64() const { return u_.i; }
  double get_f64() const { return u_.d; }
  const std::string& get_string() const { return *u_.s; }
  const Array& get_array() const { return *u_.a; }
  const Object& get_object() const { return *u_.o; }

  // Member of an object; nullptr when this is no object or the key is absent.
  const Value* find(std::string_view key) const;
  // Element of an array; nullptr when this is no array or the index is out of range.
  const Value* at(std::size_t index) const;

  // Deep equality; numbers compare only within their kind (1 != 1.0, 0.0 == -0.0).
  friend bool operator==(const Value& a, const Value& b);

 private:
  // A string, array or object: the kinds held through a pointer. Inlined into the destructor
  // of a value inside a std::optional, this read makes GCC warn of an uninitialised kind on
  // paths where the optional holds nothing and the destructor never runs.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  bool on_heap() const { return kind_ >= Kind::String; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  // Frees what the value holds and leaves it null.
  void destroy() noexcept;
  // Freeing a deep value without recursion or allocation (see destroy).
  static Value* first_slot(Value& v) noexcept;
  template <class F>
  static void for_each_slot(Value& v, F&& f) noexcept;
  void free_container() noexcept;
  void copy_from(const Value& other);
  void steal(Value& other) noexcept {
    kind_ = other.kind_;
    long_integer_ = other.long_integer_;
    u_ = other.u_;
    other.kind_ = Kind::Null;
  }

  Kind kind_;
  bool long_integer_ = false;  // meaningful for F64 only
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    std::string* s;
    Array* a;
    Object* o;
  } u_{};
};

}  // namespace tev::json
