#pragma once
// The export instant of CALM documents and of the "Generated At" line of projected .proto
// files: SOURCE_DATE_EPOCH, read afresh on every call so that a caller can pin the output
// of one export and release it for the next.

#include <optional>
#include <string>
#include <string_view>

#include "support/rfc3339.h"

namespace tev::support {

// A count of seconds since 1970-01-01T00:00:00 UTC: an optional "+" or "-", then one or more
// ASCII digits and nothing else, within the signed 64-bit range and the representable dates.
std::optional<UtcTime> parse_epoch_seconds(std::string_view text);

// The instant SOURCE_DATE_EPOCH names, or nothing when it is unset or unusable.
std::optional<UtcTime> source_date_epoch();

// RFC 3339 text of SOURCE_DATE_EPOCH's instant, else of the clock's current time.
std::string export_timestamp();

}  // namespace tev::support
