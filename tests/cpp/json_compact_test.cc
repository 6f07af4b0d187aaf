// The buffered compact writer against the plain writer: the same bytes for every record, with
// and without a policy that writes runs of members or keeps their text from element to element.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "json/canonical.h"
#include "json/typed.h"

namespace tev::json {
namespace testing {

enum class Mark { plain, quoted };

// An optional member opens the record, so the comma before the next ones is decided as it is
// written; a run (mark..flag) follows an always written member.
struct Cell {
  std::optional<std::string> note;
  std::string id;
  Mark mark = Mark::plain;
  std::vector<Mark> marks;
  std::string source;
  bool flag = false;
  std::optional<std::string> tail;
};

}  // namespace testing

template <>
struct Codec<testing::Mark> : Enum<testing::Mark> {
  // A name that needs escapes is written through the string writer.
  static constexpr std::array<std::string_view, 2> names = {"plain", "say \"q\"\n"};
};

template <>
struct Codec<testing::Cell> : Record<testing::Cell> {
  using C = testing::Cell;
  static constexpr std::string_view name = "Cell";
  static constexpr auto members =
      std::tuple{member("note", &C::note), member("id", &C::id),         member("mark", &C::mark),
                 member("marks", &C::marks), member("source", &C::source), member("flag", &C::flag),
                 member("tail", &C::tail)};
};

namespace {

using testing::Cell;
using testing::Mark;

struct KeepMiddles {
  KeptRun<&Cell::mark, &Cell::flag> middle;
  auto run(BufferedWriter& w, member_tag<&Cell::mark>, const Cell& c) { return middle.write(w, c); }
};

struct WriteMiddles {
  auto run(BufferedWriter& w, member_tag<&Cell::mark>, const Cell& c) {
    write_run<&Cell::mark, &Cell::flag>(w, c);
    return member_tag<&Cell::flag>{};
  }
};

// Neighbours that share their middle members and neighbours that differ in each one; ids of
// every length up to 200, so that over some 200 KB of text the buffer fills at every offset of
// a middle, and one source longer than the buffer.
std::vector<Cell> cells() {
  std::vector<Cell> out;
  const std::string huge(40000, 's');
  for (std::size_t i = 0; i < 2000; ++i) {
    Cell c;
    if (i % 3 == 0) c.note = "n\"" + std::to_string(i);
    c.id = std::string(i % 200, 'i');
    c.mark = (i / 4) % 2 ? Mark::quoted : Mark::plain;
    c.marks.assign((i / 8) % 3, (i / 16) % 2 ? Mark::quoted : Mark::plain);
    c.source = i == 1000 || i == 1001 ? huge : "src-" + std::to_string(i / 2);
    c.flag = (i / 32) % 2;
    if (i % 5 == 0) c.tail = "t\\";
    out.push_back(std::move(c));
  }
  return out;
}

TEST(JsonCompact, BufferedTextIsThePlainWritersText) {
  const std::vector<Cell> all = cells();
  const std::string expected = to_text(all);
  ASSERT_GT(expected.size(), 200000u);
  EXPECT_EQ(to_compact_text(all), expected);
  KeepMiddles kept;
  EXPECT_EQ(to_compact_text(all, kept), expected);
  WriteMiddles written;
  EXPECT_EQ(to_compact_text(all, written), expected);
  EXPECT_EQ(to_compact_text(std::vector<Cell>{}, kept), "[]");
  EXPECT_EQ(to_compact_text(Cell{}, kept), to_text(Cell{}));
}

// What a kept run copies is exactly what it wrote, wherever the buffer was handed on.
TEST(JsonCompact, CopiesSpanTheBufferHandedOn) {
  std::string drained;
  std::string copy;
  BufferedWriter w([](void* to, std::string_view t) { static_cast<std::string*>(to)->append(t); }, &drained);
  w.raw(std::string(32 * 1024 - 3, '.'));
  w.begin_copy(copy);
  w.string("abcdef");                   // fills the buffer part way through
  w.raw(std::string(70000, 'x'));       // longer than the buffer: handed on whole
  w.put('!');
  w.end_copy();
  w.raw("after");
  w.flush();
  EXPECT_EQ(copy, "\"abcdef\"" + std::string(70000, 'x') + "!");
  EXPECT_EQ(drained, std::string(32 * 1024 - 3, '.') + copy + "after");
}

}  // namespace
}  // namespace tev::json
