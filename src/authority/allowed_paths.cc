/*
 * Tests fact paths against a source's allowed_paths: path_admitted checks one entry, and
 * AllowedPaths tries a few entries in turn or asks an index its constructor builds once.
 */
#include "authority/allowed_paths.h"

#include "support/same_text.h"

namespace tev::authority {

bool path_admitted(std::string_view allowed, std::string_view path) {
  if (!support::starts_with_text(path, allowed)) return false;
  if (path.size() == allowed.size()) return true;
  if (allowed.ends_with('.')) return true;
  // Allowed "a.b" rejects "a.bc", since path[3] is 'c'.
  return path[allowed.size()] == '.';  // the path is the longer
}

AllowedPaths::AllowedPaths(const std::vector<std::string>& entries) : entries_(&entries) {
  if (entries.size() <= kScannedEntries) return;
  for (std::string_view entry : entries) {
    const bool below = entry.ends_with('.');
    if (below) entry.remove_suffix(1);
    const std::uint32_t n = names_.add(entry);
    // A new name gets the next number; a name given both with and without a final "." keeps both
    // bits.
    if (n == kinds_.size()) kinds_.push_back(0);
    kinds_[n] |= below ? kBelow : kWhole;
  }
}

bool AllowedPaths::admits(std::string_view path) const {
  if (entries_->size() <= kScannedEntries) {
    for (const std::string& entry : *entries_)
      if (path_admitted(entry, path)) return true;
    return false;
  }
  return names_.find(path, [this](std::uint32_t n, bool more) {
    // `more` means segments remain past the name.
    return (kinds_[n] & kWhole) != 0 || ((kinds_[n] & kBelow) != 0 && more);
  });
}

}  // namespace tev::authority
