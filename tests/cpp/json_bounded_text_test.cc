// The counting sink and bounded texts: a count is the length of the text the same calls write,
// and a text past its limit is refused with that count, however much of it was held first.

#include "json/bounded_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/value.h"
#include "json/writer.h"

namespace tev::json {
namespace {

constexpr Writer::Mode kCompact = Writer::Mode::compact;
constexpr Writer::Mode kPretty = Writer::Mode::pretty;

// Strings with every kind of byte a writer treats apart: escapes with a short form, other
// controls, quote and backslash, multi-byte UTF-8, and runs long enough for the block scans.
std::string random_string(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "a", "plain text ", "\"", "\\", "\n", "\t", "\r", "\b", "\f", std::string(1, '\0'), "\x01",
      "\x1f", "/", "\x7f", "\xc3\xa9", "\xe2\x80\xa8", "\xf0\x9f\x98\x80", std::string(40, 'x')};
  std::string s;
  for (std::uint32_t n = rng() % 6; n > 0; --n) s += pieces[rng() % pieces.size()];
  return s;
}

Value random_value(std::mt19937& rng, int depth) {
  switch (rng() % (depth > 4 ? 5 : 7)) {
    case 0: return Value();
    case 1: return Value(rng() % 2 == 0);
    case 2: {
      static const std::vector<Value> numbers = {
          Value(0), Value(-1), Value(std::numeric_limits<std::int64_t>::min()),
          Value(std::numeric_limits<std::uint64_t>::max()), Value(0.1), Value(-0.0), Value(1e300),
          Value(5e-324), Value(123456789012345680.0), Value(std::numeric_limits<double>::infinity())};
      return numbers[rng() % numbers.size()];
    }
    case 3:
    case 4: return Value(random_string(rng));
    case 5: {
      Array a;
      for (std::uint32_t n = rng() % 4; n > 0; --n) a.push_back(random_value(rng, depth + 1));
      return Value(std::move(a));
    }
    default: {
      Object o;
      for (std::uint32_t n = rng() % 4; n > 0; --n) o.insert_or_assign(random_string(rng), random_value(rng, depth + 1));
      return Value(std::move(o));
    }
  }
}

std::uint64_t size_of(Writer::Mode mode, const Value& v) {
  return text_size(mode, [&](Writer& w) { w.value(v); });
}

TEST(TextSize, IsTheLengthOfTheWrittenText) {
  std::mt19937 rng(20260315);
  for (int i = 0; i < 3000; ++i) {
    const Value v = random_value(rng, 0);
    const std::string compact = to_string(v);
    const std::string pretty = to_string_pretty(v);
    ASSERT_EQ(size_of(kCompact, v), compact.size()) << compact;
    ASSERT_EQ(size_of(kPretty, v), pretty.size()) << compact;
  }
}

// A list nested n deep around 1: openings and closings indented 2 per level, so
// 2n^2 + 4n + 1 bytes.
Value nested_list(std::uint64_t n) {
  Value v(1);
  for (std::uint64_t i = 0; i < n; ++i) {
    Array wrap;  // not a braced list: that would copy the subtree every round
    wrap.push_back(std::move(v));
    v = Value(std::move(wrap));
  }
  return v;
}
std::uint64_t nested_list_size(std::uint64_t n) { return 2 * n * n + 4 * n + 1; }

// Rooms that set the text aside at its first indentation, somewhere inside it, where the
// indentation passes the other bytes, or never: each text is finished from wherever it was set
// aside, and comes out whole.
TEST(BoundedText, WrittenUpToTheLimitAndRefusedPastItWithTheExactSize) {
  std::mt19937 rng(7);
  std::vector<Value> values = {Value(Array{}), nested_list(1), nested_list(300)};
  for (int i = 0; i < 40; ++i) values.push_back(random_value(rng, 0));
  for (const Value& v : values) {
    const std::string text = to_string_pretty(v);
    const std::uint64_t n = text.size();
    for (const std::uint64_t limit : {std::uint64_t{0}, n - 1, n, n + 1, kTextLimit}) {
      for (const IndentRoom room : {IndentRoom{0, 0}, IndentRoom{1, 0}, IndentRoom{n / 3, 0},
                                    IndentRoom{0, 1}, IndentRoom{n, 0}, IndentRoom{}}) {
        auto out = bounded_text(kPretty, [&](Writer& w) { w.value(v); }, limit, room);
        if (n <= limit) {
          ASSERT_TRUE(out.has_value()) << text;
          EXPECT_EQ(*out, text);
        } else {
          ASSERT_FALSE(out.has_value()) << text;
          EXPECT_EQ(out.error().size, n);
          EXPECT_EQ(out.error().limit, limit);
        }
      }
    }
  }
  EXPECT_EQ(to_string_pretty(nested_list(300)).size(), nested_list_size(300));
}

// Rooms whose floor grows a byte at a time set a text aside at points all through it (values,
// keys, closing brackets, at every depth); resumed from each, it comes out whole.
TEST(BoundedText, ResumedFromWhereverItWasSetAside) {
  Array mixed;
  mixed.push_back(nested_list(40));
  mixed.push_back(Value("tab\t and \"quote\""));
  mixed.push_back(Value(Object{{"k", nested_list(20)}, {"", Value(Array{})}}));
  for (const Value& v : {nested_list(60), Value(std::move(mixed))}) {
    const std::string text = to_string_pretty(v);
    for (std::uint64_t floor = 0; floor < text.size(); ++floor) {
      auto out = bounded_text(kPretty, [&](Writer& w) { w.value(v); }, kTextLimit, {floor, 0});
      ASSERT_TRUE(out.has_value());
      ASSERT_EQ(*out, text) << "floor " << floor;
    }
  }
}

std::string escaped_paragraph() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += "A line with \"quotes\", a tab\t and \xc3\xa9. ";
  return s;
}

Value repeated(std::size_t n, const Value& item) { return Value(Array(n, item)); }

// What every shape of text shares under the limit: it comes out whole and each byte is
// written once. Texts whose indentation stays in proportion to what they hold, however much
// that is, take one run of the write function; text that is mostly indentation is set aside
// early and finished by a second run.
TEST(BoundedText, EveryShapeIsWrittenWholeAndOnce) {
  const Value light = repeated(20'000, Value(Object{{"id", Value(7)}, {"name", Value("n")}}));
  const Value heavy = repeated(2'000, Value(Object{{"notes", Value(escaped_paragraph())},
                                                   {"readings", repeated(50, Value(0.1))}}));
  const Value long_string(std::string(3 << 20, 'x'));
  const struct {
    const char* shape;
    Value value;
    int runs;
  } cases[] = {
      {"many light elements", light, 1},
      {"heavy payloads with escapes", heavy, 1},
      {"one long string", long_string, 1},
      {"payload, then lighter nesting", Value(Array{long_string, nested_list(1000)}), 1},
      {"deep nesting", nested_list(1500), 2},
      {"deep nesting, then payload", Value(Array{nested_list(1500), heavy}), 2},
  };
  for (const auto& c : cases) {
    int runs = 0;
    auto out = bounded_text(kPretty, [&](Writer& w) {
      ++runs;
      w.value(c.value);
    });
    ASSERT_TRUE(out.has_value()) << c.shape;
    EXPECT_EQ(*out, to_string_pretty(c.value)) << c.shape;
    EXPECT_EQ(runs, c.runs) << c.shape;
  }
}

// 100,000 levels ask for 20 GB: counted without recursion and refused, having held the text
// only until its indentation outgrew the room (a mebibyte and eight bytes per other byte).
TEST(BoundedText, DeepNestingIsCountedAndRefusedWithoutMakingTheText) {
  constexpr std::uint64_t kDepth = 100'000;
  const Value v = nested_list(kDepth);
  EXPECT_EQ(size_of(kPretty, v), nested_list_size(kDepth));
  EXPECT_EQ(size_of(kCompact, v), 2 * kDepth + 1);
  Writer w(kPretty);
  w.bound(kTextLimit, {});
  w.value(v);
  EXPECT_TRUE(w.counting());
  EXPECT_LT(w.take_aside().size(), std::size_t{5} << 18);
  EXPECT_LT(w.text().size(), std::size_t{1} << 17);
  EXPECT_EQ(w.size(), nested_list_size(kDepth));
  auto out = bounded_text(kPretty, [&](Writer& w) { w.value(v); });
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message(),
            "output of 20000400001 bytes exceeds the limit of 1073741824 bytes");
}

// A write function that can fail: its failure comes back as it is, from the first run.
TEST(BoundedText, FailureOfTheWriteFunctionIsPassedOn) {
  struct Failure {
    std::string text;
    Failure(std::string t) : text(std::move(t)) {}
    Failure(TextTooLarge t) : text(t.message()) {}
  };
  int runs = 0;
  auto failing = [&](Writer& w) -> std::expected<void, Failure> {
    ++runs;
    w.begin_array();
    w.string(std::string(100, 'x'));
    return std::unexpected(Failure("no"));
  };
  auto out = bounded_text(kPretty, failing, 10, {0, 0});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().text, "no");
  EXPECT_EQ(runs, 1);
  auto refused = bounded_text(kPretty, [](Writer& w) -> std::expected<void, Failure> {
    w.string("abc");
    return {};
  }, 4);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "output of 5 bytes exceeds the limit of 4 bytes");
}

}  // namespace
}  // namespace tev::json
