// The JSON reader on any bytes; what it accepts must write out and read back to the same text.
#include <string>

#include "fuzz_support.h"
#include "json/reader.h"
#include "json/writer.h"

using namespace tev;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  const std::string compact = json::to_string(*value);
  auto again = json::parse(compact);
  fuzz::check(again.has_value(), "written JSON reads back", compact);
  fuzz::check(json::to_string(*again) == compact, "written JSON reads back unchanged", compact);
  auto pretty = json::parse(json::to_string_pretty(*value));
  fuzz::check(pretty.has_value() && json::to_string(*pretty) == compact,
              "indented JSON reads back unchanged", compact);
  return 0;
}
