// Every row of the JSON golden tables, read at run time.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json/bounded_text.h"
#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "json_test_types.h"

namespace tev::json {
namespace {

using Row = std::vector<std::string>;

struct GoldenRow {
  std::size_t line = 0;  // line number in the file, for the test's name
  Row cells;
};

// Splits on LF and TAB only: cells hold raw U+2028, U+0085 and U+007F.
std::vector<GoldenRow> load(const std::string& file) {
  // Binary mode keeps every byte as stored, with no newline translation; a file that cannot be
  // opened gives an empty text and so no rows, which the counts in TablesAreComplete report.
  std::ifstream in(std::string(TEV_GOLDEN_DIR) + "/" + file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::vector<GoldenRow> rows;
  std::size_t pos = 0, line_no = 0;
  while (pos < text.size()) {
    // A last line with no LF runs to the end of the text; pos then moves past the end and the loop
    // stops.
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (++line_no == 1 || line.empty()) continue;  // header
    GoldenRow row{line_no, {}};
    std::size_t start = 0;
    // Every TAB ends a cell, so a trailing TAB leaves an empty last cell that the size checks
    // count; "a\tb" gives "a", then start 2, no TAB found, "b".
    for (;;) {
      std::size_t tab = line.find('\t', start);
      row.cells.push_back(
          line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Found by gtest through argument-dependent lookup, it prints a failing parameter as its line and
// first cell instead of the raw bytes of the struct.
void PrintTo(const GoldenRow& row, std::ostream* os) {
  *os << "line " << row.line << ": " << (row.cells.empty() ? "" : row.cells.front());
}

// Line numbers are unique within one file, so each instance gets a distinct name made only of
// letters and digits.
std::string row_name(const ::testing::TestParamInfo<GoldenRow>& info) {
  return "line" + std::to_string(info.param.line);
}

// A cell holding a JSON string literal, decoded with our own reader.
std::string cell(const std::string& literal) {
  // A cell that fails to decode records a non-fatal failure and yields an empty string, so the row
  // still runs and reports its own mismatch.
  auto s = from_text<std::string>(literal);
  EXPECT_TRUE(s.has_value()) << literal;
  return s ? *s : std::string();
}

template <class T>
std::string outcome(const std::string& input) {
  // Renders the result as "ok " plus the written text or "err " plus the message, the form held
  // raw in the table's last column.
  auto v = from_text<T>(input);
  if (!v) return "err " + v.error().message();
  return "ok " + to_text(*v);
}

TEST(JsonGolden, TablesAreComplete) {
  // Fixed counts make a shortened or missing table fail here, rather than quietly producing fewer
  // test instances.
  EXPECT_EQ(load("json-syntax.tsv").size(), 195u);
  EXPECT_EQ(load("json-write.tsv").size(), 56u);
  EXPECT_EQ(load("json-typed.tsv").size(), 199u);
}

class SyntaxRow : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(SyntaxRow, ReadsAsTheTableSays) {
  const Row& row = GetParam().cells;
  // Column 0 is the input as a JSON string literal; column 1 is the expected outcome, compared as
  // it stands without decoding.
  ASSERT_EQ(row.size(), 2u);
  auto v = parse(cell(row[0]));
  std::string got = v ? "ok " + to_string(*v) : "err " + v.error().message();
  EXPECT_EQ(got, row[1]) << "input: " << row[0];
}
INSTANTIATE_TEST_SUITE_P(JsonGolden, SyntaxRow, ::testing::ValuesIn(load("json-syntax.tsv")),
                         row_name);

class WriteRow : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(WriteRow, WritesAsTheTableSays) {
  const Row& row = GetParam().cells;
  ASSERT_EQ(row.size(), 3u);
  auto v = parse(cell(row[0]));
  ASSERT_TRUE(v.has_value()) << row[0];
  EXPECT_EQ(to_string(*v), cell(row[1])) << "input: " << row[0];
  EXPECT_EQ(to_string_pretty(*v), cell(row[2])) << "input: " << row[0];
  // The counting sink tells the same sizes without writing.
  auto size = [&](Writer::Mode mode) { return text_size(mode, [&](Writer& w) { w.value(*v); }); };
  // Sizes from text_size must equal the lengths of the decoded expected texts, so counting and
  // writing agree byte for byte.
  EXPECT_EQ(size(Writer::Mode::compact), cell(row[1]).size()) << "input: " << row[0];
  EXPECT_EQ(size(Writer::Mode::pretty), cell(row[2]).size()) << "input: " << row[0];
}
INSTANTIATE_TEST_SUITE_P(JsonGolden, WriteRow, ::testing::ValuesIn(load("json-write.tsv")),
                         row_name);

class TypedRow : public ::testing::TestWithParam<GoldenRow> {};

TEST_P(TypedRow, ReadsAndWritesAsTheTableSays) {
  using namespace testing;
  // Maps the type name in column 0 to the reader for that type; a name missing from the map fails
  // the row instead of skipping it.
  static const std::map<std::string, std::string (*)(const std::string&)> readers = {
      {"Rec", outcome<Rec>},         {"Inner", outcome<Inner>},
      {"Bag", outcome<Bag>},         {"Scalars", outcome<Scalars>},
      {"Doc", outcome<Doc>},         {"Kind", outcome<testing::Kind>},
      {"Switch", outcome<Switch>},   {"Single", outcome<Single>},
      {"BinOp", outcome<BinOp>},     {"Expr", outcome<Expr>},
  };
  const Row& row = GetParam().cells;
  ASSERT_EQ(row.size(), 3u);
  auto it = readers.find(row[0]);
  ASSERT_NE(it, readers.end()) << row[0];
  EXPECT_EQ(it->second(cell(row[1])), row[2]) << row[0] << " input: " << row[1];
}
INSTANTIATE_TEST_SUITE_P(JsonGolden, TypedRow, ::testing::ValuesIn(load("json-typed.tsv")),
                         row_name);

}  // namespace
}  // namespace tev::json
