/*
 * Pins the library's version constant to the released version string.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "support/version.h"

TEST(Version, IsTheReleasedOne) { EXPECT_EQ(std::string_view(tev::kVersion), "0.11.0"); }
