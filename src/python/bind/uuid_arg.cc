/*
 * Parses a UUID argument; a failure becomes ValueError, the caller's prefix before the parser's
 * message.
 */
#include "python/bind/uuid_arg.h"

#include <string>

namespace tev::bind {

Result<support::Uuid> parse_uuid_arg(std::string_view text, std::string_view prefix) {
  auto parsed = support::Uuid::parse(text);
  if (!parsed) return value_error(std::string(prefix) + parsed.error().message());
  return *parsed;
}

}  // namespace tev::bind
