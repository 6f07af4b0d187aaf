#pragma once
// Long runs of combining marks put in canonical order before ICU normalises a text. ICU orders
// each mark by insertion, walking back over the marks of its run that sort after it, so a run out
// of order costs the square of its length (a 524 KB run of two alternating accents: 20 s). Put in
// canonical order first, in linear time, the run lets ICU append each mark in turn. Only words
// that hold such a run are touched, so ordinary text pays for one quick look at its bytes.

#include <unicode/unistr.h>

#include <string_view>

namespace tev::semantic_pack {

// Whether a UTF-8 word may hold a long run of non-starters (code points whose decomposition
// starts with a combining mark). It only chooses which words order_long_runs looks at, so it may
// say yes too often, never no wrongly.
bool may_hold_long_run(std::string_view word);

// Replaces each long run of `text` whose marks are out of canonical order, with the code point
// before it, by their NFD. The NFC of `text` is unchanged; ICU's NFC of the result takes linear
// time.
void order_long_runs(icu::UnicodeString& text);

}  // namespace tev::semantic_pack
