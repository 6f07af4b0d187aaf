/*
 * Gives each target format two names: its display text and its variant name.
 */
#include "model/target_format.h"

namespace tev::model {

std::string_view to_string(TargetFormat format) {
  switch (format) {
    case TargetFormat::Calm: return "CALM";
    case TargetFormat::Kg: return "KG";
    case TargetFormat::Sbvr: return "SBVR";
    case TargetFormat::Protobuf: return "Protobuf";
  }
  // Reached only for a value outside the four enumerators; it yields empty text.
  return "";
}

std::string_view variant_name(TargetFormat format) {
  switch (format) {
    case TargetFormat::Calm: return "Calm";
    case TargetFormat::Kg: return "Kg";
    case TargetFormat::Sbvr: return "Sbvr";
    case TargetFormat::Protobuf: return "Protobuf";
  }
  // As above, only a value outside the enumeration falls through to here.
  return "";
}

}  // namespace tev::model
