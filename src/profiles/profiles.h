#pragma once
// Language profiles a source file may select. The table is fixed: default, cloud, data.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tev::profiles {

struct Profile {
  std::string name;
  std::string description;
  std::unordered_set<std::string> features;

  // Duplicate features collapse.
  static Profile make(std::string_view name, std::string_view description,
                      std::initializer_list<std::string_view> features);
};

// The three profiles in table order, built once on first use and never changed.
const std::vector<Profile>& default_profiles();

// The first profile whose name equals `name` exactly (case-sensitive).
const Profile* find_profile(std::string_view name);

// The table's names joined by ", ": "default, cloud, data".
std::string available_profile_names();

}  // namespace tev::profiles

namespace tev {
using profiles::Profile;
}
