#pragma once
// The errors that are one of a fixed set of kinds, each with its fixed text: `kind` tells a
// caller which it is, and each error's own `message()` says it. Cheap to copy and compare, so
// they suit the arithmetic and readers that return them on hot paths.

namespace tev::support {

template <class K>
struct KindError {
  using Kind = K;
  Kind kind;
  constexpr KindError(Kind k) : kind(k) {}
  friend constexpr bool operator==(KindError, KindError) = default;
};

}  // namespace tev::support
