// Which words are looked at for long runs of combining marks. A word the test passes by is left
// to ICU, so a long run must never be passed by; a few ordinary words show what is passed.

#include <gtest/gtest.h>

#include <string>

#include "semantic_pack/mark_order.h"
#include "unicode_text.h"

namespace tev::semantic_pack {
namespace {

using tev::testing::with_run;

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
      EXPECT_TRUE(may_hold_long_run(with_run(before, run.marks, 33, U"z"))) << run.name << " " << offset;
      EXPECT_TRUE(may_hold_long_run(with_run(U"\u0E01" + before, run.marks, 33))) << run.name << " " << offset;
    }
}

TEST(SemanticPackMarkOrder, OrdinaryWordsArePassedBy) {
  const std::string words[] = {
      with_run(U"a", U"\u0301\u0316", 32, U"b"),  // a run just short of long
      with_run(U"", U"\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22\u0E40\u0E1B\u0E47\u0E19\u0E17\u0E35\u0E48", 300),
      with_run(U"", U"\u039A\u0391\u039B\u0397\u039C\u0395\u03A1\u0391", 300),  // Greek capitals
      with_run(U"", U"\u6F22\u5B57\u4EEE\u540D\u3058\u308A\uAC00\uB098", 300),  // Han, kana, Hangul
      with_run(U"Cr\u00E8me", U"e\u0301", 300),                                   // accents, decomposed
  };
  for (const std::string& word : words) EXPECT_FALSE(may_hold_long_run(word)) << word;
}

}  // namespace
}  // namespace tev::semantic_pack
