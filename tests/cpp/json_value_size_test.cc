// The measure of a JSON value: a weight per value, two per level of nesting, the bytes of
// strings and keys; and the count that stops past a limit.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "json/value_size.h"

namespace tev::json {
namespace {

constexpr std::uint64_t W = kValueWeight;

Value parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Value();
}

TEST(JsonValueSize, CountsEachValueItsLevelAndItsTexts) {
  struct Case {
    std::string_view text;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"0", W},  // a number's digits are in its weight
      {"-12345.678e90", W},
      {"null", W},
      {"true", W},
      {"\"\"", W},
      {"\"abc\"", W + 3},
      {"\"\\u00e9\\n\"", W + 3},  // UTF-8 bytes of the text, not of its escapes
      {"[]", W},
      {"{}", W},
      {"[0, 0, 0]", W + 3 * (W + 2)},
      {"[{}, [], \"\"]", W + 3 * (W + 2)},
      {"[[[0]]]", W + (W + 2) + (W + 4) + (W + 6)},
      {"{\"key\": [\"é\"]}", W + 3 + (W + 2) + (W + 4) + 2},
      {"{\"a\": 1, \"bb\": {\"c\": null}}", W + (1 + W + 2) + (2 + W + 2) + (1 + W + 4)},
  };
  for (const auto& [text, size] : cases) {
    const Value value = parsed(text);
    EXPECT_EQ(value_size(value), size) << text;
    EXPECT_EQ(value_size(value, size), size) << text;
    // Past the limit the count stops at the value that passes it, above the limit and at
    // most the whole.
    const std::uint64_t stopped = value_size(value, size - 1);
    EXPECT_GT(stopped, size - 1) << text;
    EXPECT_LE(stopped, size) << text;
  }
}

TEST(JsonValueSize, StopsSoonAfterTheLimitAndTakesAnyDepth) {
  Array many(1'000'000, Value(0));
  const Value wide(std::move(many));
  EXPECT_EQ(value_size(wide), W + 1'000'000 * (W + 2));
  const std::uint64_t stopped = value_size(wide, 1000);
  EXPECT_GT(stopped, 1000u);
  EXPECT_LE(stopped, 1000u + W + 2);

  Value deep(0);
  for (int i = 0; i < 100'000; ++i) {
    Array one;  // not an initializer list, which would copy the whole depth each time
    one.push_back(std::move(deep));
    deep = Value(std::move(one));
  }
  std::uint64_t expected = 0;
  for (std::uint64_t level = 0; level <= 100'000; ++level) expected += W + 2 * level;
  EXPECT_EQ(value_size(deep), expected);
}

}  // namespace
}  // namespace tev::json
