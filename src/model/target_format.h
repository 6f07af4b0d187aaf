#pragma once

#include <string_view>

namespace tev::model {

// The format a mapping or projection targets.
enum class TargetFormat { Calm, Kg, Sbvr, Protobuf };

// "CALM", "KG", "SBVR" or "Protobuf".
std::string_view to_string(TargetFormat format);
// "Calm", "Kg", "Sbvr" or "Protobuf": the variant name.
std::string_view variant_name(TargetFormat format);

}  // namespace tev::model
