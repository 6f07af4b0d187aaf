// Typed records beyond the golden table: reading from parsed values, writing, and the codecs
// for tuples, maps, conversions and whole-alternative variants.

#include <gtest/gtest.h>

#include <charconv>

#include "json/plain_record.h"
#include "json/reader.h"
#include "json/typed.h"
#include "json_test_types.h"

namespace tev::json {
namespace testing {

// A type read through a string, refusing what it cannot convert.
struct Even {
  std::uint64_t n = 0;
};
struct NotEven {
  std::string text;
  // The tests show this text as the reported read error, as in "not even: 3".
  std::string message() const { return "not even: " + text; }
};
// Takes the whole string as unsigned decimal and refuses it when from_chars fails, stops before
// the end, or yields an odd number: "4" gives Even{4}, while "3", "4x", "" and "-2" give NotEven
// holding the text.
inline std::expected<Even, NotEven> even_from(std::string s) {
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size() || n % 2) return std::unexpected(NotEven{s});
  return Even{n};
}
// The writing half of the conversion: Even{8} becomes "8", which even_from reads back.
inline std::string even_text(const Even& e) { return std::to_string(e.n); }

struct Holder {
  std::optional<std::string> shown;  // written as null when none
  // Without null_when_none, a hidden that holds nothing is left out of the written text.
  std::optional<std::string> hidden;
  // Read and written as a two-element array; a one-element array fails with the tuple's expected
  // size.
  std::tuple<std::int64_t, std::int32_t> pair{0, 0};
  // A repeated key in the input keeps its last value, and keys are written sorted:
  // {"b":1,"a":2,"b":3} is written as {"a":2,"b":3}.
  std::map<std::string, Value> attrs;
  // Read and written as a JSON string through the Converted codec below.
  Even even;
};

struct Shape {
  // The alternatives are whole types rather than records, so the codec names each by its type
  // alone: a string, an integer, or nothing.
  std::variant<std::string, std::int64_t, Empty> node;
};

// A count kept as a number and spelt as decimal text, by a codec its member names.
struct CountText {
  // Reads the JSON string first, so a number such as 12 fails with the string codec's own message;
  // only then is the text checked. r.fix gives the custom error the reader's position, which the
  // value overload below cannot.
  static Status read(TextReader& r, std::uint32_t& out) {
    std::string text;
    TEV_TRY(Codec<std::string>::read(r, text));
    return parse(text, out) ? Status{} : detail::fail(r.fix(Error::custom("not a count: " + text)));
  }
  static Status read(const Value& v, std::uint32_t& out) {
    std::string text;
    TEV_TRY(Codec<std::string>::read(v, text));
    return parse(text, out) ? Status{} : detail::fail(Error::custom("not a count: " + text));
  }
  // Writes the number as quoted decimal text, 12 as "12", so reading it back through either
  // overload gives 12.
  static void write(Writer& w, std::uint32_t n) { w.string(std::to_string(n)); }
  // The whole text must be digits that fit in 32 bits: "x1" fails at the first byte, "12a" stops
  // short of the end, and "4294967296" is out of range. A leading sign or blank also fails, since
  // from_chars accepts neither for an unsigned type.
  static bool parse(const std::string& text, std::uint32_t& out) {
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && p == text.data() + text.size();
  }
};
struct Tally {
  std::uint32_t count = 0;
  std::uint32_t plain = 0;
  std::optional<std::uint32_t> spare;
  std::vector<std::string> notes;
};

// Written with the tag inside the object.
struct Circle {
  std::uint32_t r = 0;
};
struct Square {
  std::uint32_t side = 0;
  std::vector<std::string> notes;
};
// Its codec puts the tag inside the object rather than wrapping the alternative in a single-key
// object.
struct Figure {
  std::variant<Circle, Square> form;
};

}  // namespace testing

template <>
struct Codec<testing::Tally> : Record<testing::Tally> {
  using T = testing::Tally;
  static constexpr std::string_view name = "Tally";
  // count and spare are spelt as strings through CountText; for spare the optional is handled
  // outside the codec, so null or absence means none. notes is not written when empty and reads as
  // empty when absent; plain stays an ordinary number.
  static constexpr auto members = std::tuple{
      member("count", &T::count, via<testing::CountText>), member("plain", &T::plain),
      member("spare", &T::spare, via<testing::CountText>), member("notes", &T::notes, omit_empty)};
};

template <>
struct Codec<testing::Figure> : InternallyTagged<testing::Figure> {
  // The tag goes inside the same object as the alternative's members, under the key "kind", and is
  // written before them.
  static constexpr std::string_view tag = "kind";
  static constexpr auto node = &testing::Figure::form;
  // Alternatives are listed in the order of the variant's types, which is also the order names()
  // returns.
  static constexpr auto variants = std::tuple{
      struct_variant<testing::Circle>("Circle", member("r", &testing::Circle::r)),
      struct_variant<testing::Square>("Square", member("side", &testing::Square::side),
                                      member("notes", &testing::Square::notes, omit_empty))};
};

// Reads a JSON string and hands it to even_from, whose NotEven refusal becomes the read error;
// writing goes through even_text.
template <>
struct Codec<testing::Even> : Converted<testing::Even, std::string, testing::even_from,
                                        testing::even_text> {};

template <>
struct Codec<testing::Holder> : Record<testing::Holder> {
  using H = testing::Holder;
  static constexpr std::string_view name = "Holder";
  // shown is written as null when it holds nothing, while hidden is left out; attrs may be absent,
  // reads as an empty map, and is still written as {}.
  static constexpr auto members =
      std::tuple{member("shown", &H::shown, null_when_none), member("hidden", &H::hidden),
                 member("pair", &H::pair), member("attrs", &H::attrs, defaulted),
                 member("even", &H::even)};
};

template <>
struct Codec<testing::Shape> : Tagged<testing::Shape> {
  static constexpr std::string_view name = "Shape";
  static constexpr auto node = &testing::Shape::node;
  // Written as {"Text":"x"}, {"Int":-4} or the bare string "None"; a bare "Text" is refused
  // because Text needs a value.
  static constexpr auto variants =
      std::tuple{newtype_variant<std::string>("Text"), newtype_variant<std::int64_t>("Int"),
                 unit_variant<testing::Empty>("None")};
};

namespace {

using namespace testing;

// Reads through a parsed tree. Syntax errors, typed errors and successes are told apart by prefix,
// and a success is written back as typed text so that both routes compare on the same spelling.
template <class T>
std::string via_value(std::string_view text) {
  auto v = parse(text);
  if (!v) return "syntax " + v.error().message();
  auto t = from_value<T>(*v);
  if (!t) return "err " + t.error().message();
  return "ok " + to_text(*t);
}

// The one-pass reading of a whole text: "none" where it gives up.
template <class T>
std::string plain_text(std::string_view text) {
  PlainScanner s(text);
  T out{};
  // Gives up when read_plain fails or when skip_ws() reports true afterwards; the caller learns
  // only "none", never the reason.
  if (!read_plain(s, out) || s.skip_ws()) return "none";
  return "ok " + to_text(out);
}

template <class T>
std::string via_text(std::string_view text) {
  // Reads straight from the text, so its errors carry a line and a column.
  auto t = from_text<T>(text);
  if (!t) return "err " + t.error().message();
  return "ok " + to_text(*t);
}

// Compact text takes shortcuts for keys, items and plain integers; spaced text, escapes and
// numbers the shortcuts leave alone must read (and fail) as before.
TEST(JsonTyped, CompactAndSpacedTextReadAlike) {
  // Each pair is an input and its expected outcome. 4294967295 is the largest u32 and is taken,
  // while one more is refused; 00 and 1.0 are refused though numeric. Columns count from 1 and
  // restart after line breaks in the pretty inputs.
  const std::pair<std::string_view, std::string_view> bags[] = {
      {R"({"items":[0,7,4294967295],"id":"x"})", R"(ok {"items":[0,7,4294967295],"id":"x","more":[]})"},
      {R"({ "id" : "x" ,"items" : [ 0 , 7 ] })", R"(ok {"items":[0,7],"id":"x","more":[]})"},
      {R"({"items":[4294967296]})", "err invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"items":[00]})", "err invalid number at line 1 column 12"},
      {R"({"items":[1.0]})", "err invalid type: floating point `1`, expected u32 at line 1 column 13"},
      {R"({"items":[1,]})", "err trailing comma at line 1 column 13"},
      {R"({"items":[1,2)", "err EOF while parsing a list at line 1 column 13"},
      // Pretty text: items and keys on lines of their own, indented by spaces or not.
      {"{\n  \"items\": [\n    0,\n    7\n  ],\n  \"id\": \"x\"\n}", R"(ok {"items":[0,7],"id":"x","more":[]})"},
      {"{\n\"items\":[\n1,\n\t2,\r\n 3],\n\"id\":\"y\"}", R"(ok {"items":[1,2,3],"id":"y","more":[]})"},
      {"{\n  \"items\": [\n    1,\n    ]}", "err trailing comma at line 4 column 5"},
      {"{\n  \"items\": [1],\n  }", "err trailing comma at line 3 column 3"},
      {"{\n  \"items\": [1]\n  \"id\": \"x\"}", "err expected `,` or `}` at line 3 column 3"},
      {"[                        ", "err EOF while parsing a list at line 1 column 25"},
  };
  for (const auto& [text, want] : bags) EXPECT_EQ(via_text<Bag>(text), want) << text;
  const std::pair<std::string_view, std::string_view> inners[] = {
      {R"({"b":5,"a":"s"})", R"(ok {"a":"s","b":5})"},
      {R"({"\u0061":"s","b":0})", R"(ok {"a":"s","b":0})"},
      {R"({"a":"s","b":123456789012345678})",
       "err invalid value: integer `123456789012345678`, expected u32 at line 1 column 31"},
      {R"({"a":"s","a":"t"})", "err duplicate field `a` at line 1 column 12"},
  };
  for (const auto& [text, want] : inners) EXPECT_EQ(via_text<Inner>(text), want) << text;
  // The u64 maximum must survive the round trip unchanged, and a u8 is written as a number.
  EXPECT_EQ(via_text<std::uint64_t>("18446744073709551615"), "ok 18446744073709551615");
  EXPECT_EQ(via_text<std::uint8_t>("7"), "ok 7");
}

TEST(JsonTyped, FromValue) {
  // A function pointer per case lets one table mix the value route and the text route.
  struct Case {
    std::string (*read)(std::string_view);
    std::string_view input, want;
  };
  const std::string_view rec = R"({"name":"n","count":1,"delta":-2,"big":3,"tags":[],"kind":"alpha","inner":{"a":""}})";
  // Errors from the value route carry no position. Unlike the text route, a repeated key keeps its
  // last value. An array fills the members in order and must not be longer than the record. An
  // enum is read from a string, or from a map with exactly one key whose value is null.
  const Case cases[] = {
      {via_value<Rec>, rec,
       R"(ok {"name":"n","count":1,"delta":-2,"big":3,"tags":[],"kind":"alpha","inner":{"a":""}})"},
      // A repeated key keeps its last value instead of failing.
      {via_value<Inner>, R"({"a":"s","a":"t","b":null})", R"(ok {"a":"t"})"},
      {via_value<Rec>, R"({"name":"x"})", "err missing field `count`"},
      {via_value<Rec>, R"({"count":5})", "err missing field `name`"},
      {via_value<Rec>, R"("x")", "err invalid type: string \"x\", expected struct Rec"},
      {via_value<Inner>, R"({"a":"s","b":-1})", "err invalid value: integer `-1`, expected u32"},
      {via_value<Inner>, R"({"a":"s","b":1.0})", "err invalid type: floating point `1`, expected u32"},
      {via_value<Inner>, R"(["s"])", "err invalid length 1, expected struct Inner with 2 elements"},
      {via_value<Inner>, R"(["s",1,2])", "err invalid length 3, expected fewer elements in array"},
      {via_value<Bag>, R"([[1],"x"])", R"(ok {"items":[1],"id":"x","more":[]})"},
      {via_value<Bag>, R"({"id":"x","items":null})", "err invalid type: null, expected a sequence"},
      {via_value<Scalars>, R"([true,1,2,3,4])", R"(ok {"flag":true,"small":1,"mid":2,"secs":3,"ratio":4.0})"},
      {via_value<Scalars>, R"({"flag":"t"})", "err invalid type: string \"t\", expected a boolean"},
      {via_value<testing::Kind>, R"("beta")", R"(ok "beta")"},
      {via_value<testing::Kind>, R"({"gamma":null})", R"(ok "gamma")"},
      {via_value<testing::Kind>, R"("Beta")", "err unknown variant `Beta`, expected one of `alpha`, `beta`, `gamma`"},
      {via_value<testing::Kind>, R"({"beta":1})", "err invalid type: integer `1`, expected unit"},
      {via_value<testing::Kind>, R"({})", "err invalid value: map, expected map with a single key"},
      {via_value<testing::Kind>, R"({"a":null,"b":null})", "err invalid value: map, expected map with a single key"},
      {via_value<testing::Kind>, R"(5)", "err invalid type: integer `5`, expected string or map"},
      {via_value<Expr>, R"({"Binary":{"op":"Add","left":{"Num":1},"right":{"Neg":"Empty"}}})",
       R"(ok {"Binary":{"op":"Add","left":{"Num":1},"right":{"Neg":"Empty"}}})"},
      {via_value<Expr>, R"("Num")", "err invalid type: unit variant, expected newtype variant"},
      {via_value<Expr>, R"("Var")", "err invalid type: unit variant, expected struct variant"},
      {via_value<Expr>, R"({"Var":5})", "err invalid type: integer `5`, expected struct variant Expr::Var"},
      {via_value<Expr>, R"({"Var":{}})", "err missing field `name`"},
      {via_value<Doc>, R"({"id":"x","data":{"b":1,"a":[1.5]}})", R"(ok {"id":"x","data":{"a":[1.5],"b":1}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.want) << c.input;
}

TEST(JsonTyped, ConvertersTuplesMapsAndWholeVariants) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string_view input, want;
  };
  // Cases for tuples, maps, converters and whole-type variants. The text route reports a pair that
  // is too long as trailing characters, while the value route reports its length.
  const Case cases[] = {
      {via_text<Holder>, R"({"pair":[300,0],"even":"4"})",
       R"(ok {"shown":null,"pair":[300,0],"attrs":{},"even":"4"})"},
      {via_text<Holder>, R"({"shown":"s","hidden":"h","pair":[-60,5],"attrs":{"b":1,"a":2,"b":3},"even":"8"})",
       R"(ok {"shown":"s","hidden":"h","pair":[-60,5],"attrs":{"a":2,"b":3},"even":"8"})"},
      // A converter's refusal is placed right after the value it read.
      {via_text<Holder>, R"({"pair":[1,2],"even":"3" })", "err not even: 3 at line 1 column 24"},
      {via_value<Holder>, R"({"pair":[1,2],"even":"3"})", "err not even: 3"},
      {via_text<Holder>, R"({"pair":[60],"even":"2"})",
       "err invalid length 1, expected a tuple of size 2 at line 1 column 12"},
      {via_text<Holder>, R"({"pair":[1,2,3],"even":"2"})", "err trailing characters at line 1 column 14"},
      {via_value<Holder>, R"({"pair":[1,2,3],"even":"2"})",
       "err invalid length 3, expected fewer elements in array"},
      {via_value<Holder>, R"({"pair":[1],"even":"2"})", "err invalid length 1, expected a tuple of size 2"},
      {via_text<Holder>, R"({"pair":[1.5,2],"even":"2"})",
       "err invalid type: floating point `1.5`, expected i64 at line 1 column 12"},
      {via_text<Holder>, R"({"pair":null})", "err invalid type: null, expected a tuple of size 2 at line 1 column 12"},
      {via_text<Holder>, R"({"attrs":[]})", "err invalid type: sequence, expected a map at line 1 column 9"},
      {via_text<Holder>, R"({"attrs":{"a":1,}})", "err trailing comma at line 1 column 17"},
      {via_text<Shape>, R"({"Text":"x"})", R"(ok {"Text":"x"})"},
      {via_text<Shape>, R"({"Int":-4})", R"(ok {"Int":-4})"},
      {via_text<Shape>, R"("None")", R"(ok "None")"},
      {via_text<Shape>, R"("Text")", "err invalid type: unit variant, expected newtype variant"},
      {via_text<Shape>, R"({"Int":"4"})", "err invalid type: string \"4\", expected i64 at line 1 column 10"},
      {via_value<Shape>, R"({"Text":"y"})", R"(ok {"Text":"y"})"},
      {via_text<std::optional<Rec>>, "null", "ok null"},
      {via_text<std::vector<Expr>>, R"(["Empty","Num"])",
       "err invalid type: unit variant, expected newtype variant at line 1 column 15"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.want) << c.input;
}

// Values built in code can nest deeper than any text the reader admits; reading them as a
// recursive type stops at the same depth as the text route instead of exhausting the stack.
TEST(JsonTyped, DeepValuesStopAtTheDepthLimit) {
  // Builds n objects: {"Num":1} innermost, wrapped n-1 times in {"Neg":...}. Each wrapper takes v
  // by move, so no step copies the deep part.
  auto nested = [](int objects) {
    Value v;
    {
      Object num;
      num["Num"] = 1;
      v = Value(std::move(num));
    }
    for (int i = 1; i < objects; ++i) {
      Object neg;
      neg["Neg"] = std::move(v);
      v = Value(std::move(neg));
    }
    return v;
  };
  // 127 levels read on both routes and 128 fail, so the limit lies between them; 100000 checks
  // that failing does not exhaust the stack.
  EXPECT_TRUE(from_value<Expr>(nested(127)).has_value());
  EXPECT_TRUE(from_text<Expr>(to_string(nested(127))).has_value());
  for (int depth : {128, 100000}) {
    auto deep = from_value<Expr>(nested(depth));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message(), "recursion limit exceeded");
  }
  EXPECT_EQ(from_text<Expr>(to_string(nested(128))).error().text, "recursion limit exceeded");
}

TEST(JsonTyped, ToValueMatchesTheText) {
  auto rec = from_text<Rec>(
      R"({"name":"n","count":1,"delta":-2,"big":3,"note":"x","tags":["t"],"kind":"beta","inner":{"a":"s","b":4}})");
  ASSERT_TRUE(rec.has_value());
  Value v = to_value(*rec);
  // The tree sorts keys like every generic object; the typed text keeps declaration order.
  EXPECT_EQ(to_string(v),
            R"({"big":3,"count":1,"delta":-2,"inner":{"a":"s","b":4},"kind":"beta","name":"n","note":"x","tags":["t"]})");
  // Reading the generic tree back must give the same typed text as the original record, despite
  // the tree's different key order.
  auto back = from_value<Rec>(v);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(to_text(*back), to_text(*rec));
  EXPECT_EQ(to_string(to_value(std::string("x"))), "\"x\"");
}

// A member naming its own codec is read (from text and from values) and written by it alone.
TEST(JsonTyped, MembersReadThroughACodecOfTheirOwn) {
  struct Case {
    std::string (*read)(std::string_view);
    std::string_view input, want;
  };
  // Positions are reported on the text route only; "x1" fails at column 13, the closing quote of
  // the text it read.
  const Case cases[] = {
      {via_text<Tally>, R"({"count":"12","plain":3})", R"(ok {"count":"12","plain":3})"},
      {via_value<Tally>, R"({"count":"12","plain":3})", R"(ok {"count":"12","plain":3})"},
      {via_text<Tally>, R"(["7",1,"8"])", R"(ok {"count":"7","plain":1,"spare":"8"})"},
      {via_text<Tally>, R"({"count":"x1", "plain":3})", "err not a count: x1 at line 1 column 13"},
      {via_value<Tally>, R"({"count":12,"plain":3})", "err invalid type: integer `12`, expected a string"},
      {via_text<Tally>, R"({"plain":3})", "err missing field `count` at line 1 column 11"},
      // An optional's value goes through the codec; an empty list is left out, and absent reads
      // as empty.
      {via_text<Tally>, R"({"count":"1","plain":2,"spare":"3","notes":["n"]})",
       R"(ok {"count":"1","plain":2,"spare":"3","notes":["n"]})"},
      {via_value<Tally>, R"({"count":"1","plain":2,"spare":null,"notes":[]})",
       R"(ok {"count":"1","plain":2})"},
      {via_text<Tally>, R"({"count":"1","plain":2,"spare":"x"})", "err not a count: x at line 1 column 34"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.input), c.want) << c.input;
}

TEST(JsonTyped, InternallyTaggedUnionsWriteTheTagFirst) {
  // The tag key comes first, then the alternative's members; an empty notes list is left out
  // entirely.
  EXPECT_EQ(to_text(Figure{Circle{4}}), R"({"kind":"Circle","r":4})");
  EXPECT_EQ(to_text(Figure{Square{2, {}}}), R"({"kind":"Square","side":2})");
  EXPECT_EQ(to_text(Figure{Square{2, {"x"}}}), R"({"kind":"Square","side":2,"notes":["x"]})");
  // names() lists the alternatives' tag names in declaration order.
  EXPECT_EQ((Codec<Figure>::names()), (std::array<std::string_view, 2>{"Circle", "Square"}));
}

// The one pass takes the usual text of a described type as its codec reads it, and gives up on
// any other: unknown, repeated or missing keys, escapes, other numbers, the array form.
TEST(JsonTyped, OnePassTakesOnlyWhatTheCodecReadsAlike) {
  struct Case {
    std::string (*plain)(std::string_view);
    std::string (*codec)(std::string_view);
    std::string_view input;
    bool taken;
  };
  // count holds the u32 maximum, so the one-pass reader must take the full range.
  constexpr std::string_view kRec =
      R"({"name":"n","count":4294967295,"delta":5,"big":0,"tags":[],"kind":"gamma","inner":{"a":""}})";
  // taken says whether the one pass should accept the input; when it does, its output must equal
  // the codec's. Odd numbers for even, wrong pair lengths, a present attrs and this Scalars text
  // are all left to the codec.
  const Case cases[] = {
      {plain_text<Rec>, via_text<Rec>, kRec, true},
      {plain_text<Rec>, via_text<Rec>,
       R"( { "note" : null , "tags" : [ "a" , "b" ] , "inner" : { "b" : 7 , "a" : "s" } ,
            "kind" : "alpha", "big" : 9, "delta" : 0, "count" : 1, "name" : "m" } )", true},
      {plain_text<Holder>, via_text<Holder>, R"({"pair":[5,6],"even":"4"})", true},
      {plain_text<Holder>, via_text<Holder>, R"({"pair":[5,6],"even":"3"})", false},
      {plain_text<Holder>, via_text<Holder>, R"({"pair":[5],"even":"4"})", false},
      {plain_text<Holder>, via_text<Holder>, R"({"pair":[5,6,7],"even":"4"})", false},
      {plain_text<Holder>, via_text<Holder>, R"({"pair":[5,6],"even":"4","attrs":{}})", false},
      {plain_text<Scalars>, via_text<Scalars>,
       R"({"flag":true,"small":255,"mid":0,"secs":1,"ratio":0})", false},
  };
  for (const Case& c : cases) {
    const std::string plain = c.plain(c.input);
    EXPECT_EQ(plain != "none", c.taken) << c.input;
    if (c.taken) {
      EXPECT_EQ(plain, c.codec(c.input)) << c.input;
    }
  }
  // One place changed from the usual record text each: left to the codec.
  const std::pair<std::string_view, std::string_view> changes[] = {
      {R"("count":4294967295)", R"("count":4294967296)"},
      {R"("delta":5)", R"("delta":-5)"},
      {R"("delta":5)", R"("delta":5.0)"},
      {R"("name":"n")", R"("name":"\u006e")"},
      {R"("name":"n")", R"("name":"n","name":"n")"},
      {R"("name":"n",)", R"("extra":1,"name":"n",)"},
      {R"("name":"n",)", ""},
      {R"("kind":"gamma")", R"("kind":"delta")"},
      {R"("kind":"gamma")", R"("kind":{"gamma":null})"},
      {R"("tags":[])", R"("tags":null)"},
      {R"("inner":{"a":""})", R"("inner":["",1])"},
      {R"("inner":{"a":""})", R"("inner":{"a":"","a":""})"},
  };
  for (const auto& [from, to] : changes) {
    std::string text(kRec);
    // find must locate from in kRec, since each snippet is copied from it.
    text.replace(text.find(from), from.size(), to);
    EXPECT_EQ(plain_text<Rec>(text), "none") << text;
  }
}

TEST(JsonTyped, PrettyTypedWriting) {
  auto bag = from_text<Bag>(R"({"id":"x","items":[1,2]})");
  ASSERT_TRUE(bag.has_value());
  // true selects pretty writing: two spaces per level, and one item or key per line.
  Writer w(true);
  write(w, *bag);
  EXPECT_EQ(w.text(), "{\n  \"items\": [\n    1,\n    2\n  ],\n  \"id\": \"x\",\n  \"more\": []\n}");
}

}  // namespace
}  // namespace tev::json
