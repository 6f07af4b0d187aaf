#include "authority/config.h"

namespace tev::authority {

FinalDecision UnknownHandlingConfig::default_for(PolicyModality m) const {
  switch (m) {
    case PolicyModality::Permission: return permission.default_;
    case PolicyModality::Prohibition: return prohibition.default_;
    case PolicyModality::Obligation: return obligation.default_;
    case PolicyModality::Override: return override_.default_;
  }
  return permission.default_;
}

json::Result<AuthorityEnvironmentConfig> AuthorityEnvironmentConfig::from_json(
    std::string_view text) {
  return json::from_text<AuthorityEnvironmentConfig>(text);
}

}  // namespace tev::authority
