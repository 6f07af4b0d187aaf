#pragma once

// Unicode-aware Perl classes for pattern expressions.
//
// The engine reads \d \s \w and their negations as ASCII classes. A pattern means them over
// all of Unicode, so the text the engine compiles has each of them, outside and inside
// bracket classes, replaced by the class of the same meaning:
//
//   \d  decimal digits (general category Nd)
//   \s  the White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
//       U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
//   \w  letters, marks, decimal digits and connector punctuation (L, M, Nd, Pc)
//   \D \S \W  their complements
//
// \b and \B are left alone: the engine's word boundary is ASCII and cannot be given another
// class. Everything else is copied as written (escaped backslashes, \Q...\E literal text,
// [:name:] classes), and each replacement is a whole class item that cannot join a range with
// its neighbours, so the result is a valid expression exactly when `regex` is one, except that
// the larger classes use more of the engine's size budget (a long counted repetition of \w
// can outgrow it).

#include <string>
#include <string_view>

namespace tev::model {

std::string with_unicode_classes(std::string_view regex);

}  // namespace tev::model
