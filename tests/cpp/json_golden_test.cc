// Every row of the JSON golden tables, read at run time.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/typed.h"
#include "json/writer.h"
#include "json_test_types.h"

namespace tev::json {
namespace {

using Row = std::vector<std::string>;

// Splits on LF and TAB only: cells hold raw U+2028, U+0085 and U+007F.
std::vector<Row> load(const std::string& file) {
  std::ifstream in(std::string(TEV_GOLDEN_DIR) + "/" + file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::vector<Row> rows;
  std::size_t pos = 0;
  bool header = true;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    if (header) {
      header = false;
      continue;
    }
    if (line.empty()) continue;
    Row row;
    std::size_t start = 0;
    for (;;) {
      std::size_t tab = line.find('\t', start);
      row.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// A cell holding a JSON string literal, decoded with our own reader.
std::string cell(const std::string& literal) {
  auto s = from_text<std::string>(literal);
  EXPECT_TRUE(s.has_value()) << literal;
  return s ? *s : std::string();
}

template <class T>
std::string outcome(const std::string& input) {
  auto v = from_text<T>(input);
  if (!v) return "err " + v.error().message();
  return "ok " + to_text(*v);
}

TEST(JsonGolden, Syntax) {
  auto rows = load("json-syntax.tsv");
  ASSERT_GT(rows.size(), 150u);
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    std::string input = cell(row[0]);
    auto v = parse(input);
    std::string got = v ? "ok " + to_string(*v) : "err " + v.error().message();
    EXPECT_EQ(got, row[1]) << "input: " << row[0];
  }
}

TEST(JsonGolden, Write) {
  auto rows = load("json-write.tsv");
  ASSERT_GT(rows.size(), 50u);
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    auto v = parse(cell(row[0]));
    ASSERT_TRUE(v.has_value()) << row[0];
    EXPECT_EQ(to_string(*v), cell(row[1])) << "input: " << row[0];
    EXPECT_EQ(to_string_pretty(*v), cell(row[2])) << "input: " << row[0];
  }
}

TEST(JsonGolden, Typed) {
  using namespace testing;
  const std::map<std::string, std::function<std::string(const std::string&)>> readers = {
      {"Rec", outcome<Rec>},         {"Inner", outcome<Inner>},   {"Bag", outcome<Bag>},
      {"Scalars", outcome<Scalars>}, {"Doc", outcome<Doc>},       {"Kind", outcome<testing::Kind>},
      {"Switch", outcome<Switch>},   {"Single", outcome<Single>}, {"BinOp", outcome<BinOp>},
      {"Expr", outcome<Expr>},
  };
  auto rows = load("json-typed.tsv");
  ASSERT_GT(rows.size(), 150u);
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    auto it = readers.find(row[0]);
    ASSERT_NE(it, readers.end()) << row[0];
    EXPECT_EQ(it->second(cell(row[1])), row[2]) << row[0] << " input: " << row[1];
  }
}

}  // namespace
}  // namespace tev::json
