/*
 * Checks how versions are read from "major.minor.patch" text and from JSON, and how they are
 * ordered and written back. Text parsing accepts exactly three unsigned 32-bit parts, and its
 * errors name the first part that fails. JSON accepts either an object with the three named fields
 * or an array of three numbers, and always writes the object form. The profile tests pin the
 * built-in table of three profiles and its lookup by exact, case-sensitive name.
 */
#include <gtest/gtest.h>

#include <string>

#include "profiles/profiles.h"
#include "semantic_version/semantic_version.h"
#include "semantic_version/semantic_version_json.h"

namespace {

using tev::SemanticVersion;

// A leading plus and leading zeros are accepted, 4294967295 is the largest part, and a space or
// trailing letter makes that part invalid.
TEST(SemanticVersion, ParsesThreeUnsignedParts) {
  struct Case {
    const char* text;
    const char* expected;  // "major.minor.patch" or the error message
  } cases[] = {
      {"1.2.3", "1.2.3"},
      {"+1.2.3", "1.2.3"},
      {"01.002.3", "1.2.3"},
      {"0.0.0", "0.0.0"},
      {"4294967295.4294967295.4294967295", "4294967295.4294967295.4294967295"},
      {"1.2", "Version must be in format major.minor.patch"},
      {"1.2.3.4", "Version must be in format major.minor.patch"},
      {"", "Version must be in format major.minor.patch"},
      {"1..3", "Invalid minor version"},
      {"1.2.-3", "Invalid patch version"},
      {"4294967296.0.0", "Invalid major version"},
      {"99999999999999999999.0.0", "Invalid major version"},
      {"+.1.1", "Invalid major version"},
      {"1. 2.3", "Invalid minor version"},
      {"1.2.3a", "Invalid patch version"},
      {"a.b.c", "Invalid major version"},
  };
  for (const auto& c : cases) {
    const auto v = SemanticVersion::parse(c.text);
    // A success and a failure both become one string, so a single expected column covers both.
    EXPECT_EQ(v ? v->to_string() : std::string(v.error().message()), c.expected)
        << c.text;
  }
}

// Comparison is numeric and goes major, then minor, then patch, so 1.10.0 is above 1.9.9.
TEST(SemanticVersion, OrdersLexicographically) {
  EXPECT_GT((SemanticVersion{1, 10, 0}), (SemanticVersion{1, 9, 9}));
  EXPECT_LT((SemanticVersion{0, 9, 9}), (SemanticVersion{1, 0, 0}));
  EXPECT_EQ((SemanticVersion{1, 2, 3}), *SemanticVersion::parse("1.2.3"));
}

// Object keys may come in any order, extra keys are ignored, a repeated key is rejected, and
// arrays must have exactly three elements.
TEST(SemanticVersion, JsonObjectOrArrayOfThreeNumbers) {
  struct Case {
    const char* json;
    const char* expected;  // the version, or the reader's message
  } cases[] = {
      {R"([1, 2, 3])", "1.2.3"},
      {R"({"patch": 3, "major": 1, "minor": 2})", "1.2.3"},
      {R"({"major": 1, "minor": 2, "patch": 3, "label": "x"})", "1.2.3"},
      {R"({"major": 1, "minor": 2})", "missing field `patch`"},
      {R"({"major": 1, "major": 1, "minor": 2, "patch": 3})", "duplicate field `major`"},
      {R"([1, 2])", "invalid length 2, expected struct SemanticVersion with 3 elements"},
      {R"("1.2.3")", "invalid type: string \"1.2.3\", expected struct SemanticVersion"},
      {R"({"major": -1, "minor": 2, "patch": 3})", "invalid value: integer `-1`, expected u32"},
      {R"({"major": 4294967296, "minor": 2, "patch": 3})",
       "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    const auto v = tev::json::from_text<SemanticVersion>(c.json);
    const std::string shown = v ? v->to_string() : v.error().message();
    // Only the start is checked, so the reader may add further text such as a position.
    EXPECT_TRUE(shown.starts_with(c.expected)) << c.json << " gave " << shown;
  }
  EXPECT_EQ(tev::json::to_text(SemanticVersion{1, 2, 3}), R"({"major":1,"minor":2,"patch":3})");
}

TEST(Profiles, FixedTableLookedUpByExactName) {
  const auto& table = tev::profiles::default_profiles();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].name, "default");
  EXPECT_EQ(table[0].description, "Standard TEV DSL profile with all core features");
  EXPECT_EQ(table[0].features, (std::unordered_set<std::string>{"core", "cloud", "data"}));
  EXPECT_EQ(table[1].description, "Cloud infrastructure modeling");
  EXPECT_EQ(table[2].features, (std::unordered_set<std::string>{"core", "data"}));
  EXPECT_EQ(&tev::profiles::default_profiles(), &table);  // built once

  ASSERT_NE(tev::profiles::find_profile("cloud"), nullptr);
  EXPECT_EQ(tev::profiles::find_profile("cloud")->name, "cloud");
  EXPECT_EQ(tev::profiles::find_profile("Default"), nullptr);
  EXPECT_EQ(tev::profiles::find_profile(""), nullptr);
  EXPECT_EQ(tev::profiles::available_profile_names(), "default, cloud, data");

  // Features form a set, so repeats collapse: three are given and two are kept.
  EXPECT_EQ(tev::Profile::make("p", "d", {"a", "a", "b"}).features.size(), 2u);
}

}  // namespace
