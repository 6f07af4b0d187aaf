#pragma once
// Pieces of source text shared by the declaration printer and the expression writer.

#include <string>
#include <string_view>

namespace tev::formatter {

// Source text for a number that the parser turns back into exactly `value`, `preferred` when
// that one does.
std::string number_text(double value, std::string preferred);

// A quoted text of exactly this shape is read as a timestamp, not as a string.
bool has_time_shape(std::string_view text);

}  // namespace tev::formatter
