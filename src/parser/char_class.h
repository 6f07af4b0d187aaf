// Character-level helpers of the grammar: UTF-8 decoding and the Unicode 16.0 classes LETTER
// (general category L) and NUMBER (general category N).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tev::parser {

// Decodes one UTF-8 encoded scalar value at [p, end). Returns its length in bytes and stores
// the value in `out`, or returns 0 when the bytes begin no valid, shortest-form sequence of a
// scalar value (surrogates excluded); such bytes are no character to the grammar.
std::size_t decode_utf8(const char* p, const char* end, char32_t& out);

bool is_letter(char32_t c);
bool is_number(char32_t c);

}  // namespace tev::parser
