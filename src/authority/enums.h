#pragma once
// The four enumerations of the authority engine. The numeric value of a member is its position
// (the Python classes expose it), so members must never be reordered.

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "json/typed.h"

namespace tev::authority {

// Trust class of a fact source and of each fact.
enum class SourceClass : std::uint8_t {
  CallerSupplied,
  RuntimeObserved,
  SystemOfRecord,
  Attested,
  ManualApproval,
  Derived,
  UnknownSource,
};
inline constexpr std::array<std::string_view, 7> kSourceClassNames = {
    "caller_supplied", "runtime_observed", "system_of_record", "attested",
    "manual_approval", "derived",          "unknown_source"};

// Effect of an authority policy.
enum class PolicyModality : std::uint8_t { Permission, Prohibition, Obligation, Override };
inline constexpr std::array<std::string_view, 4> kPolicyModalityNames = {
    "Permission", "Prohibition", "Obligation", "Override"};

// Outcome of a decision; also the configured default for unknown applicability.
enum class FinalDecision : std::uint8_t { Allow, Deny, Escalate, NotApplicable, Reject };
inline constexpr std::array<std::string_view, 5> kFinalDecisionJsonNames = {
    "allow", "deny", "escalate", "not_applicable", "reject"};
inline constexpr std::array<std::string_view, 5> kFinalDecisionNames = {
    "Allow", "Deny", "Escalate", "NotApplicable", "Reject"};

// Strength of the claim a decision trace makes; written, never read.
enum class ClaimLevel : std::uint8_t { AuditBacked, Validated, FormallyProven };
inline constexpr std::array<std::string_view, 3> kClaimLevelNames = {"AuditBacked", "Validated",
                                                                     "FormallyProven"};

// The snake_case text ("caller_supplied" ... "unknown_source"), also its JSON spelling.
constexpr std::string_view name(SourceClass c) { return kSourceClassNames[static_cast<std::size_t>(c)]; }
// The member name, also its JSON spelling.
constexpr std::string_view name(PolicyModality m) {
  return kPolicyModalityNames[static_cast<std::size_t>(m)];
}
// The PascalCase text name ("Allow" ... "Reject"); JSON uses json_name.
constexpr std::string_view name(FinalDecision d) {
  return kFinalDecisionNames[static_cast<std::size_t>(d)];
}
// The snake_case JSON spelling ("allow" ... "reject").
constexpr std::string_view json_name(FinalDecision d) {
  return kFinalDecisionJsonNames[static_cast<std::size_t>(d)];
}
constexpr std::string_view name(ClaimLevel l) { return kClaimLevelNames[static_cast<std::size_t>(l)]; }

// The word a reason code starts with: "allowed", "denied", "escalated", "not_applicable",
// "rejected".
std::string_view reason_word(FinalDecision d);

// Position in the trust order SystemOfRecord, Attested, ManualApproval, RuntimeObserved,
// Derived, CallerSupplied, UnknownSource: 0 is the strongest. Not the order of the values.
int trust_rank(SourceClass c);
// The less trusted of two classes (the higher rank); a when both rank alike.
SourceClass weaker(SourceClass a, SourceClass b);

}  // namespace tev::authority

namespace tev::authority::detail {

// Read from the JSON spelling or {"<spelling>": null}; written as the spelling. Text reading
// refuses other kinds and other object shapes with the same messages as value reading, so a
// configuration, request or fact document reports them as a pack does.
template <class T>
struct EnumCodec : json::Enum<T> {
  using json::Enum<T>::read;
  static json::Status read(json::TextReader& r, T& out) {
    auto peek = r.skip_ws();
    if (!peek) return json::detail::fail(r.past_peek(json::ErrorCode::eof_while_parsing_value));
    if (*peek == '"') return json::Enum<T>::read(r, out);
    if (*peek != '{') return json::detail::fail(r.invalid_type("string or map"));
    auto object = r.parse_value();
    if (!object) return json::detail::fail(std::move(object.error()));
    if (auto st = json::Enum<T>::read(*object, out); !st)
      return json::detail::fail(r.fix(std::move(st.error())));
    return {};
  }
};

}  // namespace tev::authority::detail

template <>
struct tev::json::Codec<tev::authority::SourceClass>
    : tev::authority::detail::EnumCodec<tev::authority::SourceClass> {
  static constexpr const auto& names = tev::authority::kSourceClassNames;
};
template <>
struct tev::json::Codec<tev::authority::PolicyModality>
    : tev::authority::detail::EnumCodec<tev::authority::PolicyModality> {
  static constexpr const auto& names = tev::authority::kPolicyModalityNames;
};
template <>
struct tev::json::Codec<tev::authority::FinalDecision>
    : tev::authority::detail::EnumCodec<tev::authority::FinalDecision> {
  static constexpr const auto& names = tev::authority::kFinalDecisionJsonNames;
};
template <>
struct tev::json::Codec<tev::authority::ClaimLevel> : tev::json::Enum<tev::authority::ClaimLevel> {
  static constexpr const auto& names = tev::authority::kClaimLevelNames;
};
