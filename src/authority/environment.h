#pragma once
// AuthorityEnvironment: the compiled form of a configuration. Built once (from_config), then
// validated (validate); decisions need a validated environment. Apart from the evidence sink
// nothing in it changes after the build, so validation gives the same answer every time.

#include <expected>
#include <memory>
#include <vector>

#include "authority/allowed_paths.h"
#include "authority/clock.h"
#include "authority/config.h"
#include "authority/decision.h"
#include "authority/error.h"
#include "authority/evidence_sink.h"
#include "authority/ordered_registry.h"
#include "authority/fact.h"
#include "authority/pack.h"
#include "authority/request.h"
#include "authority/specificity.h"

namespace tev::authority {

class AuthorityEnvironment {
 public:
  // Takes the configuration over whole. Checks, in order, the fact sources (non-empty id),
  // the transforms (pure), each pack (readable, id, version, policies, semantics version) and
  // the compatibility lowering version (not blank); the first failure is returned and nothing
  // is kept. The result is not validated.
  static std::expected<AuthorityEnvironment, AuthorityError> from_config(
      AuthorityEnvironmentConfig config);

  // Checks the sources' allowed paths, (strict mode) every pack's specificity profile, and the
  // unknown defaults of permission and prohibition (not allow); marks the environment
  // validated on success and leaves it unchanged on failure.
  std::expected<void, AuthorityError> validate();

  // Decides one request over the provided facts and stores the trace in the evidence sink
  // (defined in authority/request_decision.cc). Reads the environment only; the sink has its own lock.
  // The facts are taken over (pass an rvalue to spare copying them).
  std::expected<Resolution, AuthorityError> resolve(const AuthorityRequest& request,
                                                    std::vector<FactEnvelope> facts) const;
  std::expected<Resolution, AuthorityError> resolve(const AuthorityRequest& request,
                                                    std::vector<FactEnvelope> facts,
                                                    const Clock& clock) const;

  const AuthorityEnvironmentConfig& config() const { return config_; }
  // One entry per distinct source id, holding the last source given with it.
  const OrderedRegistry<FactSource>& fact_sources() const { return fact_sources_; }
  // The allowed paths of each registered source, indexed, in registry order.
  const std::vector<AllowedPaths>& allowed_paths() const { return allowed_paths_; }
  // One entry per distinct "{id}@{version}", holding the last transform given with it.
  const OrderedRegistry<FactTransform>& transforms() const { return transforms_; }
  // Every pack in configuration order, equal ids included.
  const std::vector<AuthorityPack>& packs() const { return packs_; }
  // Decisions read the environment but append to its sink (which has its own lock).
  EvidenceSink& evidence_sink() const { return *evidence_sink_; }
  bool validated() const { return validated_; }

 private:
  AuthorityEnvironment() = default;
  // The trace members that describe the environment, alike in every decision.
  void fill_environment_members(AuthorityTrace& trace) const;

  AuthorityEnvironmentConfig config_;
  OrderedRegistry<FactSource> fact_sources_;
  OrderedRegistry<FactTransform> transforms_;
  std::vector<AuthorityPack> packs_;
  // Both read what they index in place: the sources in fact_sources_, the policies in packs_,
  // which keep their elements where they are when the environment moves.
  std::vector<AllowedPaths> allowed_paths_;
  Specificity specificity_;  // the profile's, with every policy's scores
  // What every trace of this environment records about it, worked out once at the build.
  std::vector<std::string> pack_hashes_;
  std::string resolver_semantics_hash_;
  std::string unknown_handling_config_hash_;
  std::string environment_members_;  // their text in the trace, written once
  // Held apart so the environment can move while the sink's mutex stays put.
  std::unique_ptr<EvidenceSink> evidence_sink_;
  bool validated_ = false;
};

}  // namespace tev::authority
