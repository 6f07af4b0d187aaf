#include "authority/fact.h"

namespace tev::authority {

json::Result<std::vector<FactEnvelope>> FactEnvelope::from_json(std::string_view text) {
  return json::from_text<std::vector<FactEnvelope>>(text);
}

}  // namespace tev::authority
