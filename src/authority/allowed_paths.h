#pragma once
// AllowedPaths: the allowed_paths of one fact source, asked whether they admit a fact's path.
// An entry admits the path equal to it; an entry ending in "." also every path beginning with
// it; any other entry every path beginning with it and a ".". Asked of every provided fact, so
// a source of many entries has them indexed once, when the environment is built: in segments,
// an entry without a final "." admits the paths it lies over, and an entry "{name}." the paths
// that `name` lies over with a segment to spare (authority/dotted_prefixes.h). A path is then
// judged in time linear in its length, however many entries the source has. The few entries
// of most sources are simply tried in turn.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "authority/dotted_prefixes.h"

namespace tev::authority {

// Whether one entry admits the path.
bool path_admitted(std::string_view allowed, std::string_view path);

class AllowedPaths {
 public:
  // Up to this many entries are tried in turn.
  static constexpr std::size_t kScannedEntries = 4;

  // `entries` must outlive this and stay unchanged.
  explicit AllowedPaths(const std::vector<std::string>& entries);

  // Whether some entry admits `path`.
  bool admits(std::string_view path) const;

 private:
  static constexpr std::uint8_t kWhole = 1;  // an entry is the name itself
  static constexpr std::uint8_t kBelow = 2;  // an entry is the name and a "."

  const std::vector<std::string>* entries_;
  DottedPrefixes names_;             // beyond kScannedEntries
  std::vector<std::uint8_t> kinds_;  // per name number: kWhole | kBelow
};

}  // namespace tev::authority
