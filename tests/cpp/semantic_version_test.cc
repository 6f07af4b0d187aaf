#include <gtest/gtest.h>

#include <string>

#include "profiles/profiles.h"
#include "semantic_version/semantic_version.h"

namespace {

using tev::SemanticVersion;
using tev::semantic_version::semantic_version_error_message;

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
    EXPECT_EQ(v ? v->to_string() : std::string(semantic_version_error_message(v.error())), c.expected)
        << c.text;
  }
}

TEST(SemanticVersion, OrdersLexicographically) {
  EXPECT_GT((SemanticVersion{1, 10, 0}), (SemanticVersion{1, 9, 9}));
  EXPECT_LT((SemanticVersion{0, 9, 9}), (SemanticVersion{1, 0, 0}));
  EXPECT_EQ((SemanticVersion{1, 2, 3}), *SemanticVersion::parse("1.2.3"));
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

  EXPECT_EQ(tev::Profile::make("p", "d", {"a", "a", "b"}).features.size(), 2u);
}

}  // namespace
