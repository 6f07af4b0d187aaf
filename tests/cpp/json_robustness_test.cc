// Hostile input: malformed UTF-8, huge numbers, enormous nesting, and a bounded mutation run
// over the golden inputs (meant to run under the sanitizers too).

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "json_test_types.h"

namespace tev::json {
namespace {

// Same "ok "/"err " form as the golden tables, so expected outcomes read alike.
std::string outcome(std::string_view input) {
  auto v = parse(input);
  return v ? "ok " + to_string(*v) : "err " + v.error().message();
}

TEST(JsonRobustness, MalformedUtf8InStrings) {
  struct Case {
    std::string input, want;
  };
  // Columns are 1-based byte positions of the bad byte: in "\"a\xc3\"" the quote is column 1, a is
  // 2, and the cut sequence starts at 3. A lone \xff outside a string fails as no value, not as
  // UTF-8. The NUL cases need the pointer-and-length constructor, because a plain literal would
  // end at the NUL.
  const Case cases[] = {
      {"\"\xff\"", "err invalid unicode code point at line 1 column 2"},
      {"\"a\xc3\"", "err invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "err invalid unicode code point at line 1 column 2"},          // overlong
      {"\"\xed\xa0\x80\"", "err invalid unicode code point at line 1 column 2"},      // surrogate
      {"\"\xf4\x90\x80\x80\"", "err invalid unicode code point at line 1 column 2"},  // > U+10FFFF
      {"\"\xe2\x82", "err invalid unicode code point at line 1 column 2"},            // cut short
      {"{\"k\xff\":1}", "err invalid unicode code point at line 1 column 4"},
      {"\"\xf0\x9f\x98\x80\xc3\xa9\"", "ok \"\xf0\x9f\x98\x80\xc3\xa9\""},
      {"\xff", "err expected value at line 1 column 1"},
      {std::string("[1,\0]", 5), "err expected value at line 1 column 4"},
      {std::string("\"a\0\"", 4), "err control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.want) << c.input;
}

TEST(JsonRobustness, HugeNumbersAndTexts) {
  struct Case {
    std::string input, want;
  };
  // Each range error points at the number's last byte: 100000 ones end at column 100000, and "-"
  // plus ones plus ".5" at 100003. A 1 followed by 308 zeros fits a double but 309 zeros does not.
  // Underflow gives 0.0 rather than an error. The fraction 0.(99999 zeros)15 is 15e-100001, and
  // e100000 brings it to exactly 1.5. In the last case the error lands at column 27, the end of
  // 1e2147483647, so the first exponent was accepted.
  const std::string ones(100000, '1');
  const Case cases[] = {
      {ones, "err number out of range at line 1 column 100000"},
      {"-" + ones + ".5", "err number out of range at line 1 column 100003"},
      {"0." + std::string(100000, '0') + "1", "ok 0.0"},
      {"1" + std::string(308, '0'), "ok 1e308"},
      {"1" + std::string(309, '0'), "err number out of range at line 1 column 310"},
      {"0." + std::string(99999, '0') + "15e100000", "ok 1.5"},
      {"0.0000" + ones + "e-99999", "ok 0.0"},
      {"[1e-2147483648,1e2147483647]", "err number out of range at line 1 column 27"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.input), c.want) << c.input.substr(0, 40);
  // A 10 MiB string literal reads in full, with no length limit.
  std::string big = "\"" + std::string(10 << 20, 'a') + "\"";
  auto v = parse(big);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->get_string().size(), std::size_t{10} << 20);
}

TEST(JsonRobustness, TenMegabytesOfBrackets) {
  // The 128th opening bracket is refused, long before the input ends.
  const std::string open(10 << 20, '[');
  EXPECT_EQ(outcome(open), "err recursion limit exceeded at line 1 column 128");
  // Under an undeclared key the value is only skipped: no depth limit, no recursion.
  auto rec = from_text<testing::Rec>("{\"zzz\":" + open);
  ASSERT_FALSE(rec.has_value());
  EXPECT_EQ(rec.error().message(),
            "EOF while parsing a list at line 1 column " + std::to_string(open.size() + 7));
  const std::string balanced = std::string(1 << 20, '[') + std::string(1 << 20, ']');
  // A balanced 1 MiB-deep value is skipped under the unknown key, then "id" is read; the written
  // Bag fills items and more from their defaults.
  auto bag = from_text<testing::Bag>("{\"zzz\":" + balanced + ",\"id\":\"x\"}");
  ASSERT_TRUE(bag.has_value());
  EXPECT_EQ(to_text(*bag), R"({"items":[],"id":"x","more":[]})");
  // The first brace is refused at column 1, since a variant wants an identifier there, so the
  // nesting is never entered.
  auto expr = from_text<testing::Expr>(std::string(1 << 20, '{') );
  ASSERT_FALSE(expr.has_value());
  EXPECT_EQ(expr.error().message(), "invalid type: map, expected variant identifier at line 1 column 1");
}

// Takes each table's input column, column 1 in the typed table (after the type name) and column 0
// elsewhere, decoded as a string literal; cells that do not decode are dropped.
std::vector<std::string> golden_inputs() {
  std::vector<std::string> out;
  for (const char* file : {"json-syntax.tsv", "json-typed.tsv", "json-write.tsv"}) {
    std::ifstream in(std::string(TEV_GOLDEN_DIR) + "/" + file, std::ios::binary);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
      if (header) {
        header = false;
        continue;
      }
      std::size_t a = line.find('\t');
      std::string first = line.substr(0, a);
      if (std::string(file) == "json-typed.tsv") {
        std::size_t b = line.find('\t', a + 1);
        first = line.substr(a + 1, b - a - 1);
      }
      if (auto s = from_text<std::string>(first)) out.push_back(*s);
    }
  }
  return out;
}

// Mutated inputs never crash; what reads back writes and reads again to the same thing, and
// every failure from text carries a position inside the text (unit-variant misuse aside).
TEST(JsonRobustness, MutatedGoldenInputs) {
  const std::vector<std::string> seeds = golden_inputs();
  ASSERT_GT(seeds.size(), 300u);
  // sizeof minus 1 leaves out only the terminator; the NUL written inside the literal can still be
  // picked.
  static const char kBytes[] = "[]{}\",:\\0123456789-+.eEuntfalsrNul \n\t\r\x00\x80\xc3\xa9\xed\xf0\xff";
  std::mt19937 rng(20240601);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int iter = 0; iter < 20000; ++iter) {
    std::string s = seeds[pick(seeds.size())];
    int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits; ++e) {
      char b = rng() % 4 == 0 ? static_cast<char>(rng()) : kBytes[pick(sizeof kBytes - 1)];
      // at may equal the size, so an overwrite or insert can add at the end.
      std::size_t at = s.empty() ? 0 : pick(s.size() + 1);
      // Edits are overwrite, insert, erase of 1 to 3 bytes, or duplicating up to 7 bytes in place.
      switch (pick(4)) {
        case 0: if (at < s.size()) s[at] = b; else s += b; break;
        case 1: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), b); break;
        case 2: if (at < s.size()) s.erase(at, 1 + pick(3)); break;
        case 3: if (at < s.size()) s.insert(at, s.substr(at, pick(8))); break;
      }
    }
    // The column must fall within the input; errors starting with "invalid type: unit variant" are
    // exempt.
    auto check_error = [&](const Error& err) {
      if (err.text.rfind("invalid type: unit variant", 0) == 0) return;
      ASSERT_TRUE(err.has_position()) << err.text << " for " << s;
      ASSERT_GE(err.line, 1u);
      ASSERT_LE(err.column, s.size());
    };
    // A parsed value must read back equal from both its compact and its pretty text.
    auto v = parse(s);
    if (v) {
      auto again = parse(to_string(*v));
      ASSERT_TRUE(again.has_value()) << s;
      ASSERT_TRUE(*again == *v) << s;
      auto pretty = parse(to_string_pretty(*v));
      ASSERT_TRUE(pretty.has_value() && *pretty == *v) << s;
      if (auto r = from_value<testing::Rec>(*v)) {
        ASSERT_TRUE(from_text<testing::Rec>(to_text(*r)));
      }
      if (auto x = from_value<testing::Expr>(*v)) {
        ASSERT_TRUE(from_text<testing::Expr>(to_text(*x)));
      }
    } else {
      check_error(v.error());
    }
    // A typed read must write text that reads back and writes identically, so one round trip
    // reaches a fixed point.
    auto typed_round_trip = [&](auto tag) {
      using T = typename decltype(tag)::type;
      auto t = from_text<T>(s);
      if (!t) return check_error(t.error());
      std::string text = to_text(*t);
      auto back = from_text<T>(text);
      ASSERT_TRUE(back.has_value()) << text;
      ASSERT_EQ(to_text(*back), text);
    };
    typed_round_trip(std::type_identity<testing::Rec>{});
    typed_round_trip(std::type_identity<testing::Expr>{});
    typed_round_trip(std::type_identity<testing::Doc>{});
    typed_round_trip(std::type_identity<testing::Bag>{});
    typed_round_trip(std::type_identity<testing::Scalars>{});
    // An ASSERT in a lambda returns only from the lambda, so the loop stops here once any fatal
    // failure has been recorded.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tev::json
