// The in-place list decisions keep per fact and per policy: growing past its place, copies
// and moves of both forms, and its JSON as an array.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "authority/enums.h"
#include "authority/inline_list.h"

namespace tev::authority {
namespace {

template <class List>
std::vector<int> items(const List& list) {
  return std::vector<int>(list.begin(), list.end());
}

TEST(AuthorityInlineList, GrowsCopiesAndMovesInPlaceAndOnTheHeap) {
  for (int n : {0, 1, 2, 3, 9}) {
    SCOPED_TRACE(n);
    InlineList<int, 2> list;
    std::vector<int> expected;
    for (int i = 0; i < n; ++i) {
      list.push_back(i * 10);
      expected.push_back(i * 10);
    }
    EXPECT_EQ(items(list), expected);
    EXPECT_EQ(list.size(), expected.size());

    InlineList<int, 2> copy = list;
    EXPECT_EQ(copy, list);
    copy.push_back(-1);  // the copy owns its values
    EXPECT_EQ(items(list), expected);

    InlineList<int, 2> assigned{7, 8, 9};
    assigned = list;
    EXPECT_EQ(items(assigned), expected);

    InlineList<int, 2> moved = std::move(copy);
    expected.push_back(-1);
    EXPECT_EQ(items(moved), expected);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): left empty and usable
    copy.push_back(5);
    EXPECT_EQ(items(copy), std::vector<int>{5});

    InlineList<int, 2> target{1};
    target = std::move(moved);
    EXPECT_EQ(items(target), expected);
  }
  InlineList<int, 1> a{1, 2}, b{1};
  EXPECT_FALSE(a == b);
  b.emplace_back() = 2;
  EXPECT_TRUE(a == b);
}

TEST(AuthorityInlineList, JsonIsAnArray) {
  using Classes = InlineList<SourceClass, 1>;
  EXPECT_EQ(json::to_text(Classes{}), "[]");
  EXPECT_EQ(json::to_text(Classes{SourceClass::Attested, SourceClass::Derived}),
            R"(["attested","derived"])");
  auto read = json::from_text<Classes>(R"(["system_of_record", "derived"])");
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(*read, (Classes{SourceClass::SystemOfRecord, SourceClass::Derived}));
  EXPECT_FALSE(json::from_text<Classes>("{}").has_value());
}

}  // namespace
}  // namespace tev::authority
