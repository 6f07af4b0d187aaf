/*
 * Exercises OrderedMap, a map that iterates in first-insertion order, and the PositionIndex tested
 * alongside it. insert refuses a present key and keeps the first value, while insert_or_assign
 * replaces a value without moving its key. find and find_mut give a null pointer for a missing
 * key. Copies and moves are checked after growth, so each map's index must stay tied to its own
 * entries.
 */
#include "model/ordered_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using tev::model::OrderedMap;

// Collects keys in iteration order, which is the order each test below compares against.
std::vector<std::string> keys(const OrderedMap<std::string, int>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

TEST(OrderedMap, IteratesInFirstInsertionOrder) {
  OrderedMap<std::string, int> m;
  // Keys are fed in non-alphabetical order, so a map that iterated sorted would fail here.
  for (const char* k : {"zeta", "alpha", "mu", "beta"}) EXPECT_TRUE(m.insert(k, 0));
  EXPECT_EQ(keys(m), (std::vector<std::string>{"zeta", "alpha", "mu", "beta"}));
  EXPECT_EQ(m.size(), 4u);
}

TEST(OrderedMap, InsertRefusesAPresentKeyAndKeepsTheFirstValue) {
  OrderedMap<std::string, int> m;
  EXPECT_TRUE(m.insert("a", 1));
  EXPECT_FALSE(m.insert("a", 2));
  EXPECT_EQ(*m.find(std::string_view("a")), 1);
  EXPECT_EQ(m.size(), 1u);
}

TEST(OrderedMap, InsertOrAssignReplacesInPlace) {
  OrderedMap<std::string, int> m;
  m.insert_or_assign("a", 1);
  m.insert_or_assign("b", 2);
  // Reassigning a keeps it ahead of b and changes only its value.
  m.insert_or_assign("a", 3);
  EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*m.find(std::string_view("a")), 3);
}

TEST(OrderedMap, LookupsOfMissingKeys) {
  OrderedMap<std::string, int> m;
  EXPECT_EQ(m.find(std::string_view("x")), nullptr);
  EXPECT_FALSE(m.contains(std::string_view("x")));
  m.insert("x", 1);
  *m.find_mut(std::string_view("x")) = 5;
  EXPECT_EQ(*m.find(std::string_view("x")), 5);
  // find_mut, like find, returns null for a missing key instead of inserting it.
  EXPECT_EQ(m.find_mut(std::string_view("y")), nullptr);
}

TEST(OrderedMap, CopiesAreIndependent) {
  OrderedMap<std::string, int> a;
  a.insert("k", 1);
  OrderedMap<std::string, int> b = a;
  *b.find_mut(std::string_view("k")) = 2;
  b.insert("n", 3);
  EXPECT_EQ(*a.find(std::string_view("k")), 1);
  EXPECT_FALSE(a.contains(std::string_view("n")));
  EXPECT_EQ(keys(b), (std::vector<std::string>{"k", "n"}));
  // The copy's index points into its own entries, also after it grows.
  for (int i = 0; i < 1000; ++i) b.insert(std::to_string(i), i);
  // The 1000 inserts make the copy's index grow, and k must still hold the value written through
  // the copy.
  EXPECT_EQ(*b.find(std::string_view("k")), 2);
  EXPECT_EQ(*b.find(std::string_view("999")), 999);
}

}  // namespace

namespace {

TEST(PositionIndex, CollidingHashesStillFindTheirOwnPositions) {
  tev::model::PositionIndex index;
  std::vector<int> keys;
  // Position i is stored under hash i % 3, so each of the three hashes is shared by 100 positions.
  for (int i = 0; i < 300; ++i) {
    keys.push_back(i * 7);
    index.insert(/*hash=*/i % 3, keys.size() - 1);  // three long probe runs, through growth
  }
  for (int i = 0; i < 300; ++i) {
    // The hash only narrows the candidates; the predicate picks out position i by its key, i * 7.
    auto pos = index.find(i % 3, [&](std::size_t p) { return keys[p] == i * 7; });
    ASSERT_TRUE(pos.has_value()) << i;
    EXPECT_EQ(*pos, static_cast<std::size_t>(i));
  }
  // No key equals 1, since every key is a multiple of 7, so the search finds nothing. An empty
  // index also finds nothing, even with a predicate that accepts any position.
  EXPECT_FALSE(index.find(0, [&](std::size_t p) { return keys[p] == 1; }));
  EXPECT_FALSE(tev::model::PositionIndex{}.find(0, [](std::size_t) { return true; }));
  EXPECT_EQ(index.size(), 300u);
}

}  // namespace

namespace {

TEST(OrderedMap, AMovedFromMapIsEmptyAndUsable) {
  OrderedMap<std::string, int> a;
  for (int i = 0; i < 100; ++i) a.insert(std::to_string(i), i);
  OrderedMap<std::string, int> b = std::move(a);
  EXPECT_EQ(b.size(), 100u);
  EXPECT_EQ(*b.find(std::string_view("42")), 42);
  // The moved-from map must read as empty and still accept new keys.
  EXPECT_EQ(a.size(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(a.contains(std::string_view("42")));
  EXPECT_TRUE(a.insert("42", 1));
  EXPECT_EQ(*a.find(std::string_view("42")), 1);
  // Move assignment back restores all 100 entries.
  a = std::move(b);
  EXPECT_EQ(a.size(), 100u);
  EXPECT_EQ(*a.find(std::string_view("42")), 42);
}

}  // namespace
