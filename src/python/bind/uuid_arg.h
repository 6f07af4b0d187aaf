#pragma once
// UUID arguments: model element ids arrive as text in any of the four UUID forms
// (32 hex digits, hyphenated, braced, "urn:uuid:"). Each caller names the prefix of
// its ValueError, e.g. "Invalid UUID: " or "Invalid from_id UUID: ".

#include <string_view>

#include "python/bind/error.h"
#include "support/uuid.h"

namespace tev::bind {

// The UUID in `text`, or ValueError "{prefix}{parser message}".
Result<support::Uuid> parse_uuid_arg(std::string_view text, std::string_view prefix);

}  // namespace tev::bind
