#pragma once
// Texts that must not run away. An indented writer spends two blanks per level on every line,
// so a tree nested n deep (a chain of n conjunctions, a list in a list n times) makes text that
// grows with n squared: a few hundred kilobytes of input could ask for gigabytes. Such a text
// is refused with its exact size, and without making more of it than its input accounts for.
//
// `bounded_text` runs one write function over one Writer whose sink changes, never over a
// second description of the layout. It writes straight into the text it returns, whatever the
// text holds, until the text passes the limit (then it is refused, whatever follows) or its
// indentation outgrows its room, a floor plus so much per other byte (Writer::bound): only
// deep nesting does that. There it sets the text aside and counts the rest. A text whose whole
// size passes the limit is refused with that size (one that ran away by its nesting having held
// little more than its room); one within it is finished by a second run, which counts up to
// where the text set aside ends and writes on after it. Every byte is written once. The write
// function must make the same calls each run.

#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "json/writer.h"
#include "support/try.h"

namespace tev::json {

// The largest text an indented writer of this library hands out: 1 GiB.
inline constexpr std::uint64_t kTextLimit = std::uint64_t{1} << 30;

struct TextTooLarge {
  std::uint64_t size = 0;  // bytes the text would have had (saturated at 2^64-1)
  std::uint64_t limit = 0;

  // "output of {size} bytes exceeds the limit of {limit} bytes"
  std::string message() const;
};

// The exact size in bytes of the text `write(Writer&)` makes in `mode`, none of it made.
template <class Write>
std::uint64_t text_size(Writer::Mode mode, Write&& write) {
  Writer counter(mode, Writer::Sink::count);
  write(counter);
  return counter.size();
}

namespace bounded_detail {
// A write function returns nothing, or std::expected<void, E> when it can fail (E then also
// carries the refusal: it is constructible from TextTooLarge).
template <class Write>
auto run(Write& write, Writer& w) {
  if constexpr (std::is_void_v<decltype(write(w))>) {
    write(w);
    return std::expected<void, TextTooLarge>{};
  } else {
    return write(w);
  }
}
template <class Write>
using Error = typename decltype(run(std::declval<Write&>(), std::declval<Writer&>()))::error_type;
}  // namespace bounded_detail

// The text `write(Writer&)` makes in `mode`, or TextTooLarge when its size passes `limit` (a
// text of exactly `limit` bytes is written), or the write function's own failure.
template <class Write>
std::expected<std::string, bounded_detail::Error<Write>> bounded_text(
    Writer::Mode mode, Write&& write, std::uint64_t limit = kTextLimit, IndentRoom room = {}) {
  Writer w(mode);
  w.bound(limit, room);
  TEV_TRY(bounded_detail::run(write, w));
  const std::uint64_t size = w.size();
  if (size > limit) return std::unexpected(TextTooLarge{size, limit});
  if (!w.counting()) return w.take();
  Writer rest(mode);
  rest.resume(w.take_aside(), size);
  TEV_TRY(bounded_detail::run(write, rest));
  return rest.take();
}

}  // namespace tev::json
