#pragma once
// An instant in UTC read from RFC 3339 date-time text with any offset, written with "+00:00".

#include "json/typed.h"
#include "support/rfc3339.h"

namespace tev::authority {

struct Timestamp : support::UtcTime {};

}  // namespace tev::authority

template <>
struct tev::json::Codec<tev::authority::Timestamp> {
  static Status read(TextReader& r, tev::authority::Timestamp& out);
  static Status read(const Value& v, tev::authority::Timestamp& out);
  static void write(Writer& w, const tev::authority::Timestamp& t);
};
