#include "python/bind/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tev::bind {
namespace {

struct Case {
  std::string_view signature;
  std::string_view name;
  std::vector<std::string> params;  // name, then "=None" or "=value" when defaulted
  std::size_t required;
};

std::vector<std::string> describe(std::string_view sig) {
  // Eight is more than any case below has.
  const auto params = parse_params<8>(sig);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count_params(sig); ++i) {
    std::string item(params[i].name);
    if (params[i].fallback == Default::kNone) item += "=None";
    if (params[i].fallback == Default::kValue) item += "=value";
    out.push_back(item);
  }
  return out;
}

TEST(BindSignature, ParsesNamesDefaultsAndRequiredCount) {
  const Case cases[] = {
      {"()", "", {}, 0},
      {"get($self)", "get", {}, 0},
      {"add_entity($self, entity)", "add_entity", {"entity"}, 1},
      {"(name, namespace=None)", "", {"name", "namespace=None"}, 1},
      {"evaluate_authority(config_json, request_json, facts_json=\"[]\")",
       "evaluate_authority",
       {"config_json", "request_json", "facts_json=value"},
       2},
      // a quoted default may hold commas and parentheses
      {"f(a, b=\"x, (y)\", c=None)", "f", {"a", "b=value", "c=None"}, 1},
      {"export_protobuf($self, package, namespace=\"\", include_services=False)",
       "export_protobuf",
       {"package", "namespace=value", "include_services=value"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.signature));
    EXPECT_EQ(signature_name(c.signature), c.name);
    EXPECT_EQ(describe(c.signature), c.params);
    // the unused tail of the 8-slot array reads as required: cap at the real count
    EXPECT_EQ(std::min(count_required(parse_params<8>(c.signature)), count_params(c.signature)), c.required);
  }
}

TEST(BindSignature, DefaultsMustTrail) {
  static_assert(defaults_trail(parse_params<2>("(a, b=None)")));
  static_assert(!defaults_trail(parse_params<2>("(a=None, b)")));
  static_assert(count_params("(a, b=None)") == 2);
}

}  // namespace
}  // namespace tev::bind
