/*
 * Builds the fixed profile table once and answers lookups and name listings over it; both walk the
 * table in its declared order, so the first match and the listing order follow the table.
 */
#include "profiles/profiles.h"

namespace tev::profiles {

Profile Profile::make(std::string_view name, std::string_view description,
                      std::initializer_list<std::string_view> features) {
  Profile p{std::string(name), std::string(description), {}};
  for (const auto f : features) p.features.emplace(f);
  return p;
}

const std::vector<Profile>& default_profiles() {
  // A function-local static built on first call and const afterwards, so the pointers that
  // find_profile returns stay valid for the rest of the program.
  static const std::vector<Profile> table = {
      Profile::make("default", "Standard TEV DSL profile with all core features",
                    {"core", "cloud", "data"}),
      Profile::make("cloud", "Cloud infrastructure modeling", {"core", "cloud"}),
      Profile::make("data", "Data modeling and governance", {"core", "data"}),
  };
  return table;
}

const Profile* find_profile(std::string_view name) {
  for (const auto& p : default_profiles()) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::string available_profile_names() {
  std::string out;
  for (const auto& p : default_profiles()) {
    if (!out.empty()) out += ", ";
    out += p.name;
  }
  return out;
}

}  // namespace tev::profiles
