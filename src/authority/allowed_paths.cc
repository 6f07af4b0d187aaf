#include "authority/allowed_paths.h"

namespace tev::authority {

AllowedPaths::AllowedPaths(const std::vector<std::string>& entries) {
  for (std::string_view entry : entries) {
    const bool below = entry.ends_with('.');
    if (below) entry.remove_suffix(1);
    const std::uint32_t n = names_.add(entry);
    if (n == kinds_.size()) kinds_.push_back(0);
    kinds_[n] |= below ? kBelow : kWhole;
  }
}

bool AllowedPaths::admits(std::string_view path) const {
  return names_.find(path, [this](std::uint32_t n, bool more) {
    return (kinds_[n] & kWhole) != 0 || ((kinds_[n] & kBelow) != 0 && more);
  });
}

}  // namespace tev::authority
