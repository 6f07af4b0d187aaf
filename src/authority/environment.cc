/*
 * Compiles a configuration into an AuthorityEnvironment and validates it. from_config registers
 * fact sources and transforms, then parses or takes each pack and checks it with check_pack. Only
 * after every check passes does it move the configuration in and derive the per-source allowed
 * paths, the policy specificity scores, the hashes and the fixed trace text. validate runs the
 * checks over the whole environment and sets validated_ only at its end. blank and its UTF-8
 * helpers decide whether a version text is made only of Unicode white space.
 */
#include "authority/environment.h"

#include <string>
#include <string_view>
#include <utility>

#include "authority/request_decision.h"
#include "support/hash.h"
#include "support/try.h"

namespace tev::authority {

namespace {

using Code = AuthorityErrorCode;

std::unexpected<AuthorityError> fail(Code code, std::string message) {
  return std::unexpected(AuthorityError::make(code, std::move(message)));
}

// The White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 sequence of `len` bytes at `p`; texts come from the JSON reader, which
// admits only well-formed UTF-8.
char32_t decode(const unsigned char* p, std::size_t len) {
  if (len == 1) return p[0];
  // Keeps the lead byte's payload bits: the mask 0x7F >> len is 0x1F for 2 bytes, 0x0F for 3 and
  // 0x07 for 4, and each continuation byte then adds six bits.
  char32_t c = p[0] & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (p[i] & 0x3F);
  return c;
}

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // Lead bytes 110xxxxx start two-byte sequences and 1110xxxx three-byte ones; any other byte at
  // or above 0x80 is taken as a four-byte lead.
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  return 4;
}

bool blank(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = sequence_length(p[i]);
    // Clamps a sequence cut short by the end of the text, so decode never reads past it.
    if (len > text.size() - i) len = text.size() - i;
    if (!is_unicode_space(decode(p + i, len))) return false;
    i += len;
  }
  return true;
}

std::expected<void, AuthorityError> check_pack(const AuthorityPack& pack,
                                               const AuthorityEnvironmentConfig& config) {
  if (pack.id.empty()) return fail(Code::InvalidPolicyPack, "Pack id is required");
  if (pack.version.empty())
    return fail(Code::InvalidPolicyPack, "Pack '" + pack.id + "' version is required");
  for (const AuthorityPolicy& p : pack.policies) {
    if (p.policy_id.empty()) return fail(Code::PolicyParseError, "policy_id is required");
    if (p.modality == PolicyModality::Override && !p.override_spec)
      return fail(Code::PolicyParseError,
                  "Override policy '" + p.policy_id + "' must have override_spec");
  }
  if (pack.semantics_version != config.resolver_semantics_version)
    return fail(Code::InvalidPolicyPack, "Pack '" + pack.id + "' requires semantics '" +
                                             pack.semantics_version + "' but '" +
                                             config.resolver_semantics_version +
                                             "' is supported");
  return {};
}

}  // namespace

std::expected<AuthorityEnvironment, AuthorityError> AuthorityEnvironment::from_config(
    AuthorityEnvironmentConfig config) {
  AuthorityEnvironment env;

  for (const FactSource& s : config.fact_sources) {
    if (s.id.empty()) return fail(Code::InvalidFactSourceError, "Fact source id is required");
    // An id given twice keeps one entry holding the later source; only an empty id is refused
    // here, and allowed_paths waits for validate.
    env.fact_sources_.put(s.id, s);
  }

  for (const FactTransform& t : config.fact_transforms) {
    if (!t.purity.pure())
      return std::unexpected(AuthorityError::invalid_transform(
          t.id,
          "Transform must be pure (no network, filesystem, clock, random, side effects, or "
          "global state access)"));
    env.transforms_.put(t.key(), t);
  }

  env.packs_.reserve(config.authority_packs.size());
  for (PackDocument& doc : config.authority_packs) {
    // A pack given already parsed is moved out of its document; otherwise it is read from the
    // document's JSON value, and a read failure becomes InvalidPolicyPack.
    auto pack = doc.pack ? json::Result<AuthorityPack>(std::move(*doc.pack))
                         : AuthorityPack::from_value(doc.value);
    if (!pack)
      return fail(Code::InvalidPolicyPack, "Failed to parse pack: " + pack.error().message());
    TEV_TRY(check_pack(*pack, config));
    env.packs_.push_back(std::move(*pack));
  }

  if (blank(config.compatibility_lowering_version))
    return std::unexpected(AuthorityError::environment("Compatibility lowering version is required"));

  // The packs now live in packs_ alone.
  config.authority_packs.clear();
  // The configuration moves in only after every check, so a failure leaves nothing half built; the
  // later steps read config_, not config.
  env.config_ = std::move(config);
  env.allowed_paths_.reserve(env.fact_sources_.size());
  // Built in the registry's iteration order, so allowed_paths_[i] belongs to the i-th source.
  for (const auto& [_, source] : env.fact_sources_) env.allowed_paths_.emplace_back(source.allowed_paths);
  env.specificity_ = Specificity(env.config_.specificity_profile.dimensions);
  // Runs only after packs_ is filled and final, since the scores read the policies in place.
  env.specificity_.keep_scores(env.packs_);
  for (const AuthorityPack& pack : env.packs_) env.pack_hashes_.push_back(pack.hash);
  env.resolver_semantics_hash_ = support::xxh64_hex(env.config_.resolver_semantics_version);
  env.unknown_handling_config_hash_ = unknown_handling_config_hash(env.config_.unknown_handling);
  // A scratch trace collects the members every decision records, so their text is built once from
  // fill_environment_members.
  AuthorityTrace members;
  env.fill_environment_members(members);
  env.environment_members_ = environment_members_text(members);
  env.evidence_sink_ = std::make_unique<EvidenceSink>();
  env.validated_ = false;
  return env;
}

void AuthorityEnvironment::fill_environment_members(AuthorityTrace& trace) const {
  trace.pack_hashes = pack_hashes_;
  trace.resolver_version = config_.resolver_version;
  trace.resolver_semantics_version = config_.resolver_semantics_version;
  trace.resolver_semantics_hash = resolver_semantics_hash_;
  trace.specificity_profile_id = config_.specificity_profile.id;
  trace.specificity_profile_hash = config_.specificity_profile.hash;
  trace.unknown_handling_config_hash = unknown_handling_config_hash_;
  trace.compatibility_lowering_version = config_.compatibility_lowering_version;
}

std::expected<void, AuthorityError> AuthorityEnvironment::validate() {
  for (const auto& [id, source] : fact_sources_) {
    if (source.allowed_paths.empty())
      return fail(Code::InvalidFactSourceError, "Source '" + id + "' must declare allowed_paths");
  }
  // In strict mode every pack must name exactly the configured profile id; the message names the
  // pack and the profile.
  if (config_.strict_mode) {
    const std::string& profile = config_.specificity_profile.id;
    for (const AuthorityPack& pack : packs_) {
      if (pack.required_specificity_profile != profile)
        return fail(Code::ConflictingSpecificityProfileError,
                    "Packs '" + pack.id + "' and '" + profile +
                        "' require incompatible specificity profiles");
    }
  }
  // Allow as the fallback for unknown applicability of a permission or prohibition is refused;
  // other defaults pass.
  if (config_.unknown_handling.permission.default_ == FinalDecision::Allow)
    return std::unexpected(AuthorityError::environment("Unknown permission must not default to Allow"));
  if (config_.unknown_handling.prohibition.default_ == FinalDecision::Allow)
    return std::unexpected(AuthorityError::environment("Unknown prohibition must not default to Allow"));
  validated_ = true;
  return {};
}

}  // namespace tev::authority
