// Which words are looked at for long runs of combining marks. A word the test passes by is left
// to ICU, so a long run must never be passed by; a few ordinary words show what is passed.

#include <gtest/gtest.h>

#include <unicode/unistr.h>

#include <string>

#include "semantic_pack/mark_order.h"

namespace tev::semantic_pack {
namespace {

// `before`, then `marks` cycled until there are `n` of them, then `after`.
std::string word_of(const std::u32string& before, const std::u32string& marks, int n,
                    const std::u32string& after = U"") {
  icu::UnicodeString text;
  for (char32_t c : before) text.append(static_cast<UChar32>(c));
  for (int i = 0; i < n; ++i) text.append(static_cast<UChar32>(marks[static_cast<std::size_t>(i) % marks.size()]));
  for (char32_t c : after) text.append(static_cast<UChar32>(c));
  std::string out;
  return text.toUTF8String(out);
}

TEST(SemanticPackMarkOrder, EveryLongRunIsLookedAt) {
  struct Case {
    const char* name;
    std::u32string marks;
  };
  const Case runs[] = {
      {"two-byte marks", U"\u0301\u0316"},
      {"three-byte marks", U"\u1DCE\u20D2\u302A"},
      {"marks beyond the BMP", U"\U0001D16D\U0001D165"},
      {"non-starters of class 0", U"\u0F73\u0F75\u0F81"},
      {"Thai marks", U"\u0E38\u0E48"},
  };
  // Every offset of the run against the blocks the test reads, and a run at either end.
  for (const Case& run : runs)
    for (int offset = 0; offset < 40; ++offset) {
      const std::u32string before(static_cast<std::size_t>(offset), U'a');
      EXPECT_TRUE(may_hold_long_run(word_of(before, run.marks, 33, U"z"))) << run.name << " " << offset;
      EXPECT_TRUE(may_hold_long_run(word_of(U"\u0E01" + before, run.marks, 33))) << run.name << " " << offset;
    }
}

TEST(SemanticPackMarkOrder, OrdinaryWordsArePassedBy) {
  const std::string words[] = {
      word_of(U"a", U"\u0301\u0316", 32, U"b"),  // a run just short of long
      word_of(U"", U"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E40\u0E1B\u0E47\u0E19\u0E17\u0E35\u0E48", 300),
      word_of(U"", U"\u039A\u0391\u039B\u0397\u039C\u0395\u03A1\u0391", 300),  // Greek capitals
      word_of(U"", U"\u6F22\u5B57\u4EEE\u540D\u3058\u308A\uAC00\uB098", 300),  // Han, kana, Hangul
      word_of(U"Cr\u00E8me", U"e\u0301", 300),                                   // accents, decomposed
  };
  for (const std::string& word : words) EXPECT_FALSE(may_hold_long_run(word)) << word;
}

}  // namespace
}  // namespace tev::semantic_pack
