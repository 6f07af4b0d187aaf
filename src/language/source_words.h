#pragma once
// Operators spelled as the DSL grammar reads them ("=", "and", "forall", "count"), for every
// writer whose output must parse again: the source formatter and the CALM expression text.

#include <string>
#include <string_view>

#include "language/expression.h"

namespace tev::policy {

std::string_view source_word(BinaryOp op);
std::string_view source_word(UnaryOp op);
std::string_view source_word(Quantifier quantifier);
std::string_view source_word(AggregateFunction function);

// Appends `text` between double quotes with the grammar's string escapes (\" \\ \n \r \t),
// so that it reads back unchanged: a bare quote or backslash would end the string early or
// start an escape the grammar refuses, and a raw line break is refused in a literal. Every
// other character, controls included, is written as it is.
void append_source_quoted(std::string& out, std::string_view text);
std::string source_quoted(std::string_view text);

// Whether the grammar would read `text` between double quotes as a time literal: four digits,
// "-", two, "-", two, "T", two, ":", two, ":", two, then "Z" or a sign, two digits, ":" and
// two. A string of that shape must be written another way to stay a string.
bool has_time_shape(std::string_view text);

}  // namespace tev::policy
