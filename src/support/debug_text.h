#pragma once
// Text quoted the way debug output shows it: in double quotes, with \" \\ \t \r \n \0 escaped,
// and control, other non-printable and combining (grapheme-extending) characters written as
// \u{hex} (lower-case, no leading zeros). Single quotes and printable non-ASCII characters
// stay as they are.

#include <string>
#include <string_view>

namespace tev::support {

std::string debug_quoted(std::string_view text);

}  // namespace tev::support
