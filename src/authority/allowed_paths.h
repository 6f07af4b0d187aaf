#pragma once
// AllowedPaths: the allowed_paths of one fact source, asked whether they admit a fact's path.
// An entry admits the path equal to it; an entry ending in "." also every path beginning with
// it; any other entry every path beginning with it and a ".". Asked of every provided fact, so
// the entries are indexed once, when the environment is built: in segments, an entry without
// a final "." admits the paths it lies over, and an entry "{name}." the paths that `name` lies
// over with a segment to spare (authority/dotted_prefixes.h). A path is judged in time linear
// in its length, however many entries the source has.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "authority/dotted_prefixes.h"

namespace tev::authority {

class AllowedPaths {
 public:
  explicit AllowedPaths(const std::vector<std::string>& entries);

  // Whether some entry admits `path`.
  bool admits(std::string_view path) const;

 private:
  static constexpr std::uint8_t kWhole = 1;  // an entry is the name itself
  static constexpr std::uint8_t kBelow = 2;  // an entry is the name and a "."

  DottedPrefixes names_;
  std::vector<std::uint8_t> kinds_;  // per name number: kWhole | kBelow
};

}  // namespace tev::authority
