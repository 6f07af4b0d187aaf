/*
 * Gives MapType deep-copy semantics: each copy clones both parts, and the destructor is defined
 * here, where ProtoType is complete.
 */
#include "projection/proto_model.h"

namespace tev::projection {

MapType::MapType(ProtoType key, ProtoType value)
    : key(std::make_unique<ProtoType>(std::move(key))),
      value(std::make_unique<ProtoType>(std::move(value))) {}

MapType::MapType(const MapType& other)
    : key(std::make_unique<ProtoType>(*other.key)),
      value(std::make_unique<ProtoType>(*other.value)) {}

MapType& MapType::operator=(const MapType& other) {
  // Builds the deep copy first, then move-assigns it.
  if (this != &other) *this = MapType(other);
  return *this;
}

MapType::~MapType() = default;

}  // namespace tev::projection
