/*
 * Turns a PackError into the text a caller reports: pack_error_prefix maps each kind to a fixed
 * prefix naming the failed step, and message() appends the stored detail to it.
 */
#include "semantic_pack/error.h"

namespace tev::semantic_pack {

std::string_view pack_error_prefix(PackErrorKind kind) {
  switch (kind) {
    case PackErrorKind::InvalidPackJson: return "Invalid pack JSON: ";
    case PackErrorKind::InvalidOldPackJson: return "Invalid old pack JSON: ";
    case PackErrorKind::InvalidNewPackJson: return "Invalid new pack JSON: ";
    case PackErrorKind::InvalidBuildInputJson: return "Invalid build input JSON: ";
    case PackErrorKind::InvalidOptionsJson: return "Invalid options JSON: ";
    case PackErrorKind::InvalidResultJson: return "Invalid result JSON: ";
    case PackErrorKind::Signing: return "Signing error: ";
    case PackErrorKind::Serialization: return "Serialization error: ";
    case PackErrorKind::PackSerialization: return "Pack serialization error: ";
  }
  // Reached only for a value outside the nine enumerators; the message is then the bare detail.
  return "";
}

std::string PackError::message() const {
  std::string out(pack_error_prefix(kind));
  out += detail;
  return out;
}

}  // namespace tev::semantic_pack
