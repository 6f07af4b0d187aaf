#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/byte_scan.h"
#include "support/debug_text.h"
#include "support/find_text.h"
#include "support/hash.h"
#include "support/rfc3339.h"
#include "support/same_text.h"
#include "support/sha256_pipeline.h"

namespace {

using tev::support::UtcTime;

TEST(Rfc3339, UtcWithNumericOffsetAndFractionOnlyWhenNonZero) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    const char* expected;
  } cases[] = {
      {0, 0, "1970-01-01T00:00:00+00:00"},
      {-1, 0, "1969-12-31T23:59:59+00:00"},
      {86400, 0, "1970-01-02T00:00:00+00:00"},
      {951782400, 0, "2000-02-29T00:00:00+00:00"},
      {1700000000, 250000000, "2023-11-14T22:13:20.250+00:00"},
      {1700000000, 123456000, "2023-11-14T22:13:20.123456+00:00"},
      {1700000000, 1, "2023-11-14T22:13:20.000000001+00:00"},
      {1700000000, 100000, "2023-11-14T22:13:20.000100+00:00"},
      {-62167219200, 0, "0000-01-01T00:00:00+00:00"},
      {-62167219201, 0, "-0001-12-31T23:59:59+00:00"},
      {253402300799, 0, "9999-12-31T23:59:59+00:00"},
      {253402300800, 0, "+10000-01-01T00:00:00+00:00"},
      {UtcTime::kMaxSeconds, 0, "+262142-12-31T23:59:59+00:00"},
      {UtcTime::kMinSeconds, 0, "-262143-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((UtcTime{c.seconds, c.nanos}.to_rfc3339()), c.expected) << c.seconds;
  }
}

TEST(Rfc3339, UnixSecondsOutsideTheDateRangeGiveNothing) {
  EXPECT_TRUE(UtcTime::from_unix_seconds(UtcTime::kMaxSeconds));
  EXPECT_TRUE(UtcTime::from_unix_seconds(UtcTime::kMinSeconds));
  EXPECT_FALSE(UtcTime::from_unix_seconds(UtcTime::kMaxSeconds + 1));
  EXPECT_FALSE(UtcTime::from_unix_seconds(UtcTime::kMinSeconds - 1));
  EXPECT_FALSE(UtcTime::from_unix_seconds(INT64_MIN));
  const UtcTime now = UtcTime::now();
  EXPECT_GT(now.seconds, 1700000000);
  EXPECT_LT(now.nanos, 1000000000u);
}

TEST(Rfc3339, ParsesToTheInstantInUtc) {
  struct Case {
    const char* text;
    const char* expected;  // the instant written back, or the error message
  } cases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00+00:00"},
      {"2024-05-01t12:00:00z", "2024-05-01T12:00:00+00:00"},
      {"2024-05-01 12:00:00+00:00", "2024-05-01T12:00:00+00:00"},
      {"2024-05-01T12:00:00+02:30", "2024-05-01T09:30:00+00:00"},
      {"2024-05-01T00:30:00-01:00", "2024-05-01T01:30:00+00:00"},
      {"2024-05-01T00:30:00\xe2\x88\x92" "01:00", "2024-05-01T01:30:00+00:00"},
      {"2024-12-31T23:00:00-23:59", "2025-01-01T22:59:00+00:00"},
      {"2024-05-01T12:00:00.5Z", "2024-05-01T12:00:00.500+00:00"},
      {"2024-05-01T12:00:00.123456789123Z", "2024-05-01T12:00:00.123456789+00:00"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00+00:00"},
      {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60+00:00"},
      {"0000-01-01T00:00:00+01:00", "-0001-12-31T23:00:00+00:00"},
      {"2023-02-29T00:00:00Z", "input is out of range"},
      {"2024-13-01T00:00:00Z", "input is out of range"},
      {"2024-05-01T24:00:00Z", "input is out of range"},
      {"2024-05-01T12:60:00Z", "input is out of range"},
      {"2024-05-01T12:00:61Z", "input is out of range"},
      {"2024-05-01T12:00:00+24:00", "input is out of range"},
      {"2024-05-01T12:00:00+01:60", "input is out of range"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01T12:00:00", "premature end of input"},
      {"2024-05-01T12:00:00+01", "premature end of input"},
      {"2024-05-01T12:00:00.", "premature end of input"},
      {"", "premature end of input"},
      {"2024-05-01T12:00:00Zx", "trailing input"},
      {"2024-05-01T12:00:00+01:00 ", "trailing input"},
      {"2024-05-01X12:00:00Z", "input contains invalid characters"},
      {"+2024-05-01T12:00:00Z", "input contains invalid characters"},
      {"2024/05/01T12:00:00Z", "input contains invalid characters"},
      {"2024-05-01T12:00:00.xZ", "input contains invalid characters"},
      {"2024-05-01T12:00:00 +01:00", "input contains invalid characters"},
      {"2024-5-01T12:00:00Z", "input contains invalid characters"},
      {"yesterday", "input contains invalid characters"},
  };
  for (const auto& c : cases) {
    const auto t = UtcTime::parse_rfc3339(c.text);
    EXPECT_EQ(t ? t->to_rfc3339() : std::string(t.error().message()),
              c.expected)
        << c.text;
  }
  EXPECT_LT(*UtcTime::parse_rfc3339("2024-05-01T12:00:00+01:00"),
            *UtcTime::parse_rfc3339("2024-05-01T11:30:00Z"));
  EXPECT_EQ(*UtcTime::parse_rfc3339("2024-05-01T12:00:00+01:00"),
            *UtcTime::parse_rfc3339("2024-05-01T11:00:00.000Z"));
}

// Texts in the common layout and near it: each base, each of its cuts and each one-byte
// change, so every field at the edges of its range and every separator and zone form.
std::vector<std::string> texts_near_the_common_layout() {
  const std::string bases[] = {
      "2024-05-01T12:00:00Z",      "2024-02-29T23:59:60z",      "1900-02-28 00:00:00+23:59",
      "0000-01-01T00:00:00-00:00", "9999-12-31T23:59:59+05:30", "2023-04-30t10:20:30-12:45",
      "2024-05-01T12:00:00+00:00", "2024-05-01T11:59:59.5Z"};
  const std::string bytes = "0123456789-:+TtZz .x\x80";
  std::vector<std::string> texts;
  for (const std::string& base : bases) {
    for (std::size_t cut = 0; cut <= base.size(); ++cut) texts.push_back(base.substr(0, cut));
    for (std::size_t i = 0; i < base.size(); ++i) {
      for (char b : bytes) {
        std::string t = base;
        t[i] = b;
        texts.push_back(t);
      }
    }
  }
  return texts;
}

std::string read(const std::expected<UtcTime, tev::support::Rfc3339Error>& t) {
  return t ? std::to_string(t->seconds) + "." + std::to_string(t->nanos)
           : std::string(t.error().message());
}

// The shortcut for the common layout against the field reader: texts near the layout, and the
// days of every year it holds, read alike, instant or error.
TEST(Rfc3339, CommonLayoutShortcutReadsLikeTheFieldReader) {
  for (const std::string& t : texts_near_the_common_layout()) {
    EXPECT_EQ(read(UtcTime::parse_rfc3339(t)), read(UtcTime::parse_rfc3339_by_fields(t))) << t;
  }
  // Each month's first day and the days after its last (so every leap rule, and the impossible
  // days), in both zone forms.
  for (int year = 0; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day : {1, 28, 29, 30, 31, 32}) {
        char t[32];
        std::snprintf(t, sizeof t, "%04d-%02d-%02dT23:59:60%s", year, month, day,
                      (year + month) % 2 ? "Z" : "-23:59");
        ASSERT_EQ(read(UtcTime::parse_rfc3339(t)), read(UtcTime::parse_rfc3339_by_fields(t))) << t;
      }
    }
  }
}

// A floor answers as reading the text and comparing the instant does: for floors on, just
// before and just after the instants of the texts (inside a second, inside a leap second, and
// before and after every four-digit year), and every text near the common layout.
TEST(Rfc3339, FloorAdmitsTheTextsAtOrAfterIt) {
  std::vector<UtcTime> floors = {*UtcTime::from_unix_seconds(UtcTime::kMinSeconds),
                                 *UtcTime::from_unix_seconds(UtcTime::kMaxSeconds),
                                 UtcTime{-62167219201, 0}, UtcTime{253402300800, 0}};
  for (const char* at : {"2024-05-01T12:00:00Z", "2024-02-29T23:59:59Z", "0000-01-01T00:00:00Z",
                         "9999-12-31T23:59:59Z", "1900-02-27T00:00:00Z"}) {
    const UtcTime t = *UtcTime::parse_rfc3339(at);
    for (std::int64_t ds : {-1, 0, 1}) {
      for (std::uint32_t nanos : {0u, 1u, 999999999u, 1000000000u, 1000000001u}) {
        floors.push_back(UtcTime{t.seconds + ds, nanos});
      }
    }
  }
  std::vector<std::string> texts = texts_near_the_common_layout();
  for (const char* extra : {"2024-05-01T12:00:01Z", "2024-05-01T11:59:60Z", "2024-02-29T23:59:60Z",
                            "2024-03-01T00:00:00Z", "1900-02-27T00:00:00.000000001Z",
                            "0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
    texts.push_back(extra);
  }
  for (const UtcTime& floor : floors) {
    const tev::support::Rfc3339Floor f(floor);
    for (const std::string& t : texts) {
      const auto parsed = UtcTime::parse_rfc3339(t);
      const std::optional<bool> expected =
          parsed ? std::optional<bool>(*parsed >= floor) : std::nullopt;
      ASSERT_EQ(f.admits(t), expected) << t << " against " << floor.seconds << "." << floor.nanos;
    }
  }
}

TEST(Hashes, KnownDigests) {
  EXPECT_EQ(tev::support::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(tev::support::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(tev::support::sha256_hex("{}"),
            "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_EQ(tev::support::xxh64_hex(""), "ef46db3751d8e999");
  EXPECT_EQ(tev::support::xxh64(""), 0xef46db3751d8e999ULL);
  EXPECT_EQ(tev::support::xxh64_hex("abc"), "44bc2cf5ad770999");
}

// Texts around the point where hashing moves to a second thread, fed whole, in the writer's
// chunk size and in odd pieces, give the digest of the text hashed in one go.
TEST(Hashes, PipelineGivesTheDigestOfTheWholeText) {
  using tev::support::Sha256Pipeline;
  constexpr std::size_t kInline = Sha256Pipeline::kInline;
  constexpr std::size_t kRing = Sha256Pipeline::kSlot * Sha256Pipeline::kSlots;
  std::string text(kInline + 3 * kRing + 1000, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((i * 131) >> 3);
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kInline, kInline + 1, kInline + kRing,
                           text.size()}) {
    const std::string_view whole = std::string_view(text).substr(0, size);
    for (std::size_t piece : {std::size_t{1000}, std::size_t{32 * 1024}, std::size_t{99999}, size}) {
      if (piece == 0 || (piece == 1000 && size > kInline + kRing)) continue;
      Sha256Pipeline sha;
      for (std::size_t at = 0; at < size; at += piece) sha.update(whole.substr(at, piece));
      EXPECT_EQ(sha.finish_hex(), tev::support::sha256_hex(whole)) << size << " in " << piece;
    }
  }
  // A pipeline dropped mid-text (its writer threw) stops its thread.
  Sha256Pipeline dropped;
  dropped.update(text);
}

// Against std::string_view's own comparison: every length up to past the word sizes, equal
// texts, a difference at each position, a different length, and views into the middle of a
// larger text. Under the sanitizer, a word read beyond either text is caught too.
TEST(SameText, AgreesWithStringViewEquality) {
  using tev::support::same_text;
  using tev::support::starts_with_text;
  const std::string pool = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (std::size_t n = 0; n <= 40; ++n) {
    const std::string a = pool.substr(3, n);
    std::string b = a;
    EXPECT_TRUE(same_text(a, b)) << n;
    EXPECT_TRUE(starts_with_text(a + "tail", b)) << n;
    for (std::size_t at = 0; at < n; ++at) {
      b[at] = '#';
      EXPECT_FALSE(same_text(a, b)) << n << " at " << at;
      EXPECT_FALSE(starts_with_text(a + "tail", b)) << n << " at " << at;
      b[at] = a[at];
    }
    EXPECT_FALSE(same_text(a, pool.substr(3, n + 1))) << n;
    EXPECT_FALSE(starts_with_text(a, pool.substr(3, n + 1))) << n;
    EXPECT_EQ(same_text(std::string_view(pool).substr(1, n), std::string_view(pool).substr(2, n)),
              std::string_view(pool).substr(1, n) == std::string_view(pool).substr(2, n)) << n;
  }
}

// Every scan against its byte-at-a-time meaning: a plain text of each length up to past two
// blocks, with each kind of byte the scans tell apart put at each position (the first one
// found must be the lowest, whichever of the sixteen-, eight- or one-byte roads sees it).
TEST(ByteScan, AgreesWithTheByteAtATimeDefinition) {
  namespace s = tev::support;
  const auto escaped = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; };
  const auto plain = [&](unsigned char c) { return !escaped(c) && c < 0x80; };
  const unsigned char kinds[] = {0x00, 0x1F, 0x20, '"', '\\', 'a', 0x7F, 0x80, 0xC3, 0xFF};
  for (std::size_t n = 0; n <= 40; ++n) {
    for (std::size_t at = 0; at <= n; ++at) {
      for (unsigned char k : kinds) {
        std::string text(n, 'x');
        if (at < n) text[at] = static_cast<char>(k);
        // A second odd byte after the first: only the lowest may be reported.
        if (at + 1 < n) text[at + 1] = '"';
        std::size_t first_escaped = n, plain_run = n;
        for (std::size_t i = n; i-- > 0;) {
          const auto c = static_cast<unsigned char>(text[i]);
          if (escaped(c)) first_escaped = i;
          if (!plain(c)) plain_run = i;
        }
        const bool ascii = at >= n || k < 0x80;
        SCOPED_TRACE(testing::Message() << "n=" << n << " at=" << at << " byte=" << int{k});
        EXPECT_EQ(s::next_escaped(text, 0), first_escaped);
        EXPECT_EQ(s::next_escaped(text, at), at < n ? first_escaped : n);
        EXPECT_EQ(s::plain_prefix(text), plain_run);
        EXPECT_EQ(s::all_ascii(text), ascii);
        std::string copy(n, '?');
        EXPECT_EQ(s::copy_unescaped(text, copy.data()), first_escaped == n);
        EXPECT_EQ(copy, text);
      }
    }
  }
}

// Both roads of the search must answer exactly what std::string_view::find does: every text and
// needle over a two-byte alphabet (one byte above 0x7F, where a signed comparison would split
// the needle elsewhere) up to the lengths where every kind of period occurs, then random texts
// over three bytes with needles cut from them, some changed in one byte, on both sides of the
// lengths where find_text changes road.
TEST(FindText, AgreesWithStringFind) {
  namespace s = tev::support;
  auto spelled = [](unsigned bits, std::size_t n, const char* alphabet) {
    std::string out(n, ' ');
    for (std::size_t i = 0; i < n; ++i) out[i] = alphabet[(bits >> i) & 1];
    return out;
  };
  std::vector<std::string> needles;
  for (std::size_t m = 0; m <= 7; ++m) {
    for (unsigned bits = 0; bits < (1u << m); ++bits) needles.push_back(spelled(bits, m, "a\xE9"));
  }
  for (std::size_t n = 0; n <= 11; ++n) {
    for (unsigned bits = 0; bits < (1u << n); ++bits) {
      const std::string text = spelled(bits, n, "a\xE9");
      for (const std::string& needle : needles) {
        ASSERT_EQ(s::find_text_two_way(text, needle), std::string_view(text).find(needle))
            << testing::PrintToString(text) << " " << testing::PrintToString(needle);
      }
    }
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 200, ' ');
    for (char& c : text) c = "ab\x80"[rng() % (round % 2 ? 3 : 2)];
    std::string needle;
    if (!text.empty()) {
      const std::size_t at = rng() % text.size();
      needle = text.substr(at, rng() % (text.size() - at + 8));
    }
    if (!needle.empty() && rng() % 2) needle[rng() % needle.size()] ^= 3;
    const std::size_t expected = std::string_view(text).find(needle);
    ASSERT_EQ(s::find_text_two_way(text, needle), expected)
        << testing::PrintToString(text) << " " << testing::PrintToString(needle);
    ASSERT_EQ(s::find_text(text, needle), expected);
    EXPECT_EQ(s::contains_text(text, needle), expected != std::string::npos);
  }
}

TEST(DebugQuoted, EscapesLikeDebugOutput) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"widgets", "\"widgets\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"it's", "\"it's\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"e\xcc\x81", "\"e\\u{301}\""},         // combining acute accent
      {"a\xe2\x80\x8b" "b", "\"a\\u{200b}b\""},  // zero-width space (format character)
      {"a\xc2\xa0" "b", "\"a\\u{a0}b\""},        // no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(tev::support::debug_quoted(c.text), c.expected) << c.text;
  EXPECT_EQ(tev::support::debug_quoted(std::string("a\0b", 3)), "\"a\\0b\"");
}

}  // namespace
