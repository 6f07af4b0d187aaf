// The generic value: kinds, equality, key order, and deep trees built in code.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/canonical.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tev::json {
namespace {

Value parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

TEST(JsonValue, NumbersKeepTheirKind) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {parsed("1"), parsed("1.0"), false},
      {parsed("1"), Value(1), true},
      {parsed("1"), Value(std::int64_t{1}), true},  // non-negative signed integers are u64
      {parsed("-1"), Value(-1), true},
      {parsed("-1"), Value(-1.0), false},
      {parsed("0.0"), parsed("-0.0"), true},
      {parsed("-0"), Value(-0.0), true},
      {parsed("18446744073709551615"), Value(std::numeric_limits<std::uint64_t>::max()), true},
      {parsed("[1,{\"a\":null}]"), parsed("[1,{\"a\":null}]"), true},
      {parsed("[1,{\"a\":null}]"), parsed("[1,{\"a\":false}]"), false},
      {parsed("{\"a\":1}"), parsed("{\"b\":1}"), false},
      {parsed("{\"a\":1}"), parsed("{\"a\":1,\"b\":1}"), false},
      {parsed("\"x\""), Value("x"), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << to_string(c.a) << " vs " << to_string(c.b);
  }
  EXPECT_TRUE(parsed("-5").is_i64());
  EXPECT_TRUE(parsed("5").is_u64());
  EXPECT_TRUE(parsed("5e0").is_double());
}

// Integer literals beyond 64 bits are read as doubles but remember that they were integers,
// through copies too, while fractions and exponent forms of the same size do not.
TEST(JsonValue, LongIntegerLiteralsAreToldFromOtherDoubles) {
  for (const char* text : {"18446744073709551616", "-9223372036854775809", "1000000000000000000000000000000"}) {
    const Value v = parsed(text);
    EXPECT_TRUE(v.is_double()) << text;
    EXPECT_TRUE(v.is_long_integer()) << text;
    const Value copied = parsed(std::string("[") + text + "]");
    EXPECT_TRUE(Value(copied).get_array()[0].is_long_integer()) << text;
  }
  for (const char* text : {"1e20", "100000000000000000000.0", "100000000000000000000e0", "1.5", "18446744073709551615", "-0"}) {
    EXPECT_FALSE(parsed(text).is_long_integer()) << text;
  }
  EXPECT_EQ(parsed("100000000000000000000"), parsed("1e20"));
}

TEST(JsonValue, AccessorsAreChecked) {
  Value v = parsed("{\"n\":-3,\"u\":7,\"d\":2.5,\"s\":\"x\",\"a\":[true]}");
  EXPECT_EQ(v.find("n")->as_i64(), -3);
  EXPECT_EQ(v.find("n")->as_u64(), std::nullopt);
  EXPECT_EQ(v.find("u")->as_i64(), 7);
  EXPECT_EQ(v.find("d")->as_u64(), std::nullopt);
  EXPECT_EQ(v.find("d")->as_f64(), 2.5);
  EXPECT_EQ(*v.find("s")->as_string(), "x");
  EXPECT_EQ(v.find("a")->at(0)->as_bool(), true);
  EXPECT_EQ(v.find("a")->at(1), nullptr);
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_EQ(v.find("s")->find("x"), nullptr);
  EXPECT_EQ(v.as_array(), nullptr);
}

TEST(JsonValue, NonFiniteDoublesBecomeNull) {
  EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(Value(std::nan("")).is_null());
  Writer w;
  w.f64(std::numeric_limits<double>::infinity());
  EXPECT_EQ(w.text(), "null");
}

// Plain bytes are copied in runs judged several at a time; a byte to escape must be found
// wherever it stands in such a run, and its neighbours in value must not be taken for it.
TEST(JsonValue, StringEscapesAtEveryOffset) {
  auto escaped_one_by_one = [](std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      static constexpr char kHex[] = "0123456789abcdef";
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  const char bytes[] = {'\0', '\x01', '\x1f', '\x20', '!', '"', '#', '[', '\\', ']',
                        '\x7f', '\x80', '\xc3', '\xff', '\n', '\x1c', 'b'};
  auto expect_both_writers = [&](const std::string& s) {
    std::string out;
    append_quoted(out, s);
    EXPECT_EQ(out, escaped_one_by_one(s)) << testing::PrintToString(s);
    EXPECT_EQ(quoted_size(s), out.size()) << testing::PrintToString(s);
    std::string canonical;
    BufferedWriter w([](void* to, std::string_view t) { static_cast<std::string*>(to)->append(t); },
                     &canonical);
    w.string(s);
    w.flush();
    EXPECT_EQ(canonical, out) << testing::PrintToString(s);
  };
  for (std::size_t len = 0; len <= 34; ++len) {
    expect_both_writers(std::string(len, '\x7e'));
    for (std::size_t at = 0; at < len; ++at) {
      // A run of escapes from `at` on, so that whole blocks hold nothing but escapes.
      expect_both_writers(std::string(at, 'a') + std::string(len - at, '\\'));
      for (char b : bytes) {
        std::string s(len, 'a');
        s[at] = b;
        expect_both_writers(s);
        s[len - 1 - at] = b == '"' ? '\x02' : '"';  // a second one elsewhere in the text
        expect_both_writers(s);
      }
    }
  }
}

TEST(JsonValue, ObjectKeysSortByBytes) {
  Object o;
  o["é"] = 1;
  o["z"] = 2;
  o["Z"] = 3;
  o[""] = 4;
  EXPECT_EQ(to_string(Value(std::move(o))), "{\"\":4,\"Z\":3,\"z\":2,\"é\":1}");
}

TEST(JsonValue, AssignmentFromOwnChild) {
  Value v = parsed("{\"a\":{\"b\":[1,2]}}");
  v = *v.find("a");
  EXPECT_EQ(to_string(v), "{\"b\":[1,2]}");
  Value w = parsed("[[3]]");
  w = std::move((*w.as_array())[0]);
  EXPECT_EQ(to_string(w), "[3]");
}

// Trees far deeper than the reader allows, built in code: copy, compare, write and destroy
// must not recurse per level.
TEST(JsonValue, DeepTreesAreSafe) {
  constexpr int kDepth = 200000;
  Value deep;
  for (int i = 0; i < kDepth; ++i) {
    Array a;
    a.push_back(std::move(deep));
    if (i % 2) {
      Object o;
      o["k"] = Value(std::move(a));
      deep = Value(std::move(o));
    } else {
      deep = Value(std::move(a));
    }
  }
  Value copy = deep;
  EXPECT_TRUE(copy == deep);
  std::string text = to_string(copy);
  EXPECT_EQ(text.size(), 2u * kDepth + 4u + (kDepth / 2) * 6u);
  // The reader refuses what the writer produced, with its depth message.
  auto back = parse(text);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().text, "recursion limit exceeded");
}

// Deep trees whose every level holds containers beside the one that goes deep, in arrays and
// objects, first or not: freed without recursion (and, with no list of its own, without
// allocating).
TEST(JsonValue, DeepBushyTreesAreFreed) {
  constexpr int kDepth = 100000;
  for (int first : {0, 1}) {
    SCOPED_TRACE(first ? "deep child first" : "deep child last");
    Value deep;
    for (int i = 0; i < kDepth; ++i) {
      // Moved in one by one: an initializer list would copy the deep part.
      Array side;
      side.push_back(Value(Array{Value(1)}));
      side.push_back(Value(Object{{"x", Value(Array{})}}));
      if (i % 2) {
        Object o;
        o.emplace(first ? "a" : "z", std::move(deep));
        o.emplace("m", Value(std::move(side)));
        o.emplace("n", Value(Object{}));
        deep = Value(std::move(o));
      } else {
        Array a;
        if (first) a.push_back(std::move(deep));
        a.push_back(Value(std::move(side)));
        a.push_back(Value("text"));
        if (!first) a.push_back(std::move(deep));
        deep = Value(std::move(a));
      }
    }
    Value copy = deep;
    EXPECT_TRUE(copy == deep);
    copy = Value();
  }
}

}  // namespace
}  // namespace tev::json
