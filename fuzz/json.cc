// The JSON reader on any bytes; what it accepts must write out and read back to the same text,
// and a bounded writer must hand out the same indented text wherever it set the text aside. The
// bytes themselves, quoted, take the size quoted_size counts. The value's measure stops past any
// limit below it and bounds its compact text.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "json/bounded_text.h"
#include "json/reader.h"
#include "json/value_size.h"
#include "json/writer.h"

using namespace tev;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string quoted;
  json::append_quoted(quoted, fuzz::as_text(data, size));
  fuzz::check(json::quoted_size(fuzz::as_text(data, size)) == quoted.size(), "a quoted text's size is counted", quoted);
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  const std::string compact = json::to_string(*value);
  const std::uint64_t measure = json::value_size(*value);
  const std::uint64_t limit = measure * (size % 8) / 8;
  const std::uint64_t stopped = json::value_size(*value, limit);
  fuzz::check(stopped > limit && stopped <= measure, "a measure stops past its limit", compact);
  fuzz::check(compact.size() <= 6 * measure, "a compact text takes at most six times its measure", compact);
  auto again = json::parse(compact);
  fuzz::check(again.has_value(), "written JSON reads back", compact);
  fuzz::check(json::to_string(*again) == compact, "written JSON reads back unchanged", compact);
  const std::string indented = json::to_string_pretty(*value);
  auto pretty = json::parse(indented);
  fuzz::check(pretty.has_value() && json::to_string(*pretty) == compact,
              "indented JSON reads back unchanged", compact);
  // Small rooms, so that these small texts are set aside somewhere (the input's size picks
  // where); a limit just below the text refuses it with its size.
  auto write = [&](json::Writer& w) { w.value(*value); };
  for (const json::IndentRoom room : {json::IndentRoom{0, 0}, json::IndentRoom{size % 61, size % 3}}) {
    auto bounded = json::bounded_text(json::Writer::Mode::pretty, write, json::kTextLimit, room);
    fuzz::check(bounded && *bounded == indented, "a bounded text set aside comes out whole", compact);
  }
  if (!indented.empty()) {
    auto refused = json::bounded_text(json::Writer::Mode::pretty, write, indented.size() - 1, {0, 0});
    fuzz::check(!refused && refused.error().size == indented.size(),
                "a bounded text past its limit is refused with its size", compact);
  }
  return 0;
}
