#pragma once
// The JSON form of a semantic version: {"major": n, "minor": n, "patch": n} or [n, n, n], each
// number an unsigned 32-bit integer; other keys are ignored.

#include <string_view>
#include <tuple>

#include "json/typed.h"
#include "semantic_version/semantic_version.h"

template <>
struct tev::json::Codec<tev::semantic_version::SemanticVersion>
    : tev::json::Record<tev::semantic_version::SemanticVersion> {
  using V = tev::semantic_version::SemanticVersion;
  static constexpr std::string_view name = "SemanticVersion";
  static constexpr auto members = std::tuple{tev::json::member("major", &V::major),
                                             tev::json::member("minor", &V::minor),
                                             tev::json::member("patch", &V::patch)};
};
