#include "authority/decision.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "json/canonical.h"
#include "support/byte_scan.h"
#include "support/hash.h"
#include "support/same_text.h"

namespace tev::authority {

namespace {

using json::BufferedWriter;

// An enumeration member's JSON spelling: spellings need no escape.
template <class E>
void name_text(BufferedWriter& w, E value) {
  w.put('"');
  w.raw(json::Codec<E>::name_of(value));
  w.put('"');
}

template <class List, class Write>
void list(BufferedWriter& w, const List& items, Write write) {
  w.put('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) w.put(',');
    write(items[i]);
  }
  w.put(']');
}

void strings(BufferedWriter& w, const std::vector<std::string>& items) {
  list(w, items, [&w](const std::string& s) { w.string(s); });
}

template <class List>
void names(BufferedWriter& w, const List& items) {
  list(w, items, [&w](auto e) { name_text(w, e); });
}

void boolean(BufferedWriter& w, bool b) { w.raw(b ? std::string_view("true") : "false"); }

// Neighbouring facts mostly share their source, and neighbouring verdicts their classes and
// reason: the text between an element's varying members is kept from the element before and
// copied whole when it recurs.
struct FactMiddle {
  bool held = false;
  SourceClass source_class = SourceClass::UnknownSource;
  bool trusted = false;
  std::string source_id;
  std::string text;  // from `,"source_class":` to the closing brace
};

struct TrustMiddle {
  bool held = false;
  InlineList<SourceClass, 1> required_sources;
  SourceClass observed_source = SourceClass::UnknownSource;
  bool trusted = false;
  std::string reason;
  std::string text;  // from `,"required_sources":` to the reason
};

void append_name(std::string& out, std::string_view name) {
  out += '"';
  out += name;
  out += '"';
}

void write_fact(BufferedWriter& w, const TraceFact& f, FactMiddle& middle) {
  w.raw(R"({"path":)");
  w.string(f.path);
  if (!middle.held || middle.source_class != f.source_class || middle.trusted != f.trusted ||
      !support::same_text(middle.source_id, f.source_id)) {
    middle = {true, f.source_class, f.trusted, f.source_id, R"(,"source_class":)"};
    append_name(middle.text, name(f.source_class));
    middle.text += R"(,"source_id":)";
    json::append_quoted(middle.text, f.source_id);
    middle.text += f.trusted ? R"(,"trusted":true})" : R"(,"trusted":false})";
  }
  w.raw(middle.text);
}

void write_trust(BufferedWriter& w, const FactTrustDecision& d, TrustMiddle& middle) {
  w.raw(R"({"fact_path":)");
  w.string(d.fact_path);
  if (!middle.held || middle.observed_source != d.observed_source ||
      middle.trusted != d.trusted || !(middle.required_sources == d.required_sources) ||
      !support::same_text(middle.reason, d.reason)) {
    middle = {true, d.required_sources, d.observed_source, d.trusted, d.reason,
              R"(,"required_sources":[)"};
    for (std::size_t i = 0; i < d.required_sources.size(); ++i) {
      if (i != 0) middle.text += ',';
      append_name(middle.text, name(d.required_sources[i]));
    }
    middle.text += R"(],"observed_source":)";
    append_name(middle.text, name(d.observed_source));
    middle.text += d.trusted ? R"(,"trusted":true,"reason":)" : R"(,"trusted":false,"reason":)";
    json::append_quoted(middle.text, d.reason);
  }
  w.raw(middle.text);
  if (d.evidence_ref) {
    w.raw(R"(,"evidence_ref":)");
    w.string(*d.evidence_ref);
  }
  w.put('}');
}

void write_lineage(BufferedWriter& w, const DerivedFactLineage& l) {
  w.raw(R"({"transform_id":)");
  w.string(l.transform_id);
  w.raw(R"(,"transform_version":)");
  w.string(l.transform_version);
  w.raw(R"(,"transform_hash":)");
  w.string(l.transform_hash);
  w.raw(R"(,"input_fact_paths":)");
  strings(w, l.input_fact_paths);
  w.raw(R"(,"input_source_classes":)");
  names(w, l.input_source_classes);
  w.raw(R"(,"effective_trust":)");
  name_text(w, l.effective_trust);
  w.raw(R"(,"trust_upgrade_applied":)");
  boolean(w, l.trust_upgrade_applied);
  w.put('}');
}

void write_unknown(BufferedWriter& w, const UnknownDecision& u) {
  w.raw(R"({"policy_id":)");
  w.string(u.policy_id);
  w.raw(R"(,"unknown_handling_applied":)");
  boolean(w, u.unknown_handling_applied);
  w.raw(R"(,"unknown_modality":)");
  name_text(w, u.unknown_modality);
  w.raw(R"(,"unknown_default_result":)");
  name_text(w, u.unknown_default_result);
  w.raw(R"(,"unknown_reason":)");
  w.string(u.unknown_reason);
  w.raw(R"(,"affected_fact_paths":)");
  strings(w, u.affected_fact_paths);
  w.raw(R"(,"fact_source_ids":)");
  strings(w, u.fact_source_ids);
  w.raw(R"(,"availability_classification":)");
  w.string(u.availability_classification);
  if (u.operator_action_hint) {
    w.raw(R"(,"operator_action_hint":)");
    w.string(*u.operator_action_hint);
  }
  w.put('}');
}

void write_lowering(BufferedWriter& w, const CompatibilityLoweringDecision& c) {
  w.raw(R"({"policy_id":)");
  w.string(c.policy_id);
  w.raw(R"(,"original_expression":)");
  w.string(c.original_expression);
  w.raw(R"(,"lowered":)");
  boolean(w, c.lowered);
  if (c.reason) {
    w.raw(R"(,"reason":)");
    w.string(*c.reason);
  }
  w.put('}');
}

void write_step(BufferedWriter& w, const ConflictResolutionStep& s) {
  w.raw(R"({"step":)");
  w.string(s.step);
  w.raw(R"(,"policy_id":)");
  w.string(s.policy_id);
  w.raw(R"(,"result":)");
  w.string(s.result);
  w.put('}');
}

void write_environment_members(BufferedWriter& w, const AuthorityTrace& t) {
  w.raw(R"(,"pack_hashes":)");
  strings(w, t.pack_hashes);
  w.raw(R"(,"resolver_version":)");
  w.string(t.resolver_version);
  w.raw(R"(,"resolver_semantics_version":)");
  w.string(t.resolver_semantics_version);
  w.raw(R"(,"resolver_semantics_hash":)");
  w.string(t.resolver_semantics_hash);
  w.raw(R"(,"specificity_profile_id":)");
  w.string(t.specificity_profile_id);
  w.raw(R"(,"specificity_profile_hash":)");
  w.string(t.specificity_profile_hash);
  w.raw(R"(,"specificity_profile_source":)");
  w.string(t.specificity_profile_source);
  w.raw(R"(,"specificity_profile_conflicts":)");
  strings(w, t.specificity_profile_conflicts);
  w.raw(R"(,"unknown_handling_config_hash":)");
  w.string(t.unknown_handling_config_hash);
  w.raw(R"(,"compatibility_lowering_version":)");
  w.string(t.compatibility_lowering_version);
}

// The members in declaration order, as the record's codec writes them; those of the
// environment from `environment_members` when given.
void write_trace(BufferedWriter& w, const AuthorityTrace& t,
                 std::optional<std::string_view> environment_members) {
  w.raw(R"({"decision_id":)");
  w.string(t.decision_id);
  w.raw(R"(,"request_id":)");
  w.string(t.request_id);
  w.raw(R"(,"ir_hash":)");
  w.string(t.ir_hash);
  if (environment_members) {
    w.raw(*environment_members);
  } else {
    write_environment_members(w, t);
  }
  w.raw(R"(,"action_request_hash":)");
  w.string(t.action_request_hash);
  w.raw(R"(,"fact_envelopes":)");
  FactMiddle fact_middle;
  list(w, t.fact_envelopes, [&](const TraceFact& f) { write_fact(w, f, fact_middle); });
  w.raw(R"(,"fact_trust_decisions":)");
  TrustMiddle trust_middle;
  list(w, t.fact_trust_decisions,
       [&](const FactTrustDecision& d) { write_trust(w, d, trust_middle); });
  w.raw(R"(,"derived_fact_lineage":)");
  list(w, t.derived_fact_lineage, [&w](const DerivedFactLineage& l) { write_lineage(w, l); });
  w.raw(R"(,"candidate_policies":)");
  strings(w, t.candidate_policies);
  w.raw(R"(,"applicable_policies":)");
  strings(w, t.applicable_policies);
  w.raw(R"(,"incomparable_policies":)");
  strings(w, t.incomparable_policies);
  w.raw(R"(,"unknown_decisions":)");
  list(w, t.unknown_decisions, [&w](const UnknownDecision& u) { write_unknown(w, u); });
  w.raw(R"(,"compatibility_lowering_decisions":)");
  list(w, t.compatibility_lowering_decisions,
       [&w](const CompatibilityLoweringDecision& c) { write_lowering(w, c); });
  w.raw(R"(,"conflict_resolution_steps":)");
  list(w, t.conflict_resolution_steps,
       [&w](const ConflictResolutionStep& s) { write_step(w, s); });
  w.raw(R"(,"final_decision":)");
  name_text(w, t.final_decision);
  w.raw(R"(,"claim_level":)");
  name_text(w, t.claim_level);
  w.raw(R"(,"validation_suite_ref":)");
  if (t.validation_suite_ref) {
    w.string(*t.validation_suite_ref);
  } else {
    w.null();
  }
  w.raw(R"(,"created_at":)");
  w.string(t.created_at.to_rfc3339());
  w.put('}');
}

template <class Write>
std::string written(Write write) {
  std::string out;
  BufferedWriter w([](void* to, std::string_view text) { static_cast<std::string*>(to)->append(text); },
                   &out);
  write(w);
  w.flush();
  return out;
}

}  // namespace

std::string AuthorityTrace::to_json() const {
  return written([this](BufferedWriter& w) { write_trace(w, *this, std::nullopt); });
}

std::string AuthorityTrace::to_json(std::string_view environment_members) const {
  return written([&](BufferedWriter& w) { write_trace(w, *this, environment_members); });
}

std::string environment_members_text(const AuthorityTrace& trace) {
  return written([&](BufferedWriter& w) { write_environment_members(w, trace); });
}

std::string AuthorityDecision::to_json() const { return json::to_compact_text(*this); }

std::string ir_hash(const std::vector<std::string>& candidate_ids) {
  // The compact JSON array of the ids, written without a writer: one per decision, and long.
  // Ids rarely need an escape; when none does, the text is laid out in one pass.
  std::size_t size = 2;
  bool plain = true;
  for (const std::string& id : candidate_ids) {
    size += id.size() + 3;
    plain = plain && support::next_escaped(id, 0) == id.size();
  }
  std::string text;
  if (plain) {
    text.resize_and_overwrite(size, [&](char* out, std::size_t) {
      char* p = out;
      *p++ = '[';
      for (const std::string& id : candidate_ids) {
        *p++ = '"';
        std::memcpy(p, id.data(), id.size());
        p += id.size();
        *p++ = '"';
        *p++ = ',';
      }
      if (!candidate_ids.empty()) --p;  // the last comma
      *p++ = ']';
      return static_cast<std::size_t>(p - out);
    });
  } else {
    text += '[';
    for (std::size_t i = 0; i < candidate_ids.size(); ++i) {
      if (i != 0) text += ',';
      json::append_quoted(text, candidate_ids[i]);
    }
    text += ']';
  }
  return support::xxh64_hex(text);
}

std::string unknown_handling_config_hash(const UnknownHandlingConfig& config) {
  return support::xxh64_hex(json::to_text(config));
}

std::string action_request_text(const AuthorityRequest& request) {
  json::Writer resource;
  resource.begin_object();
  if (request.resource.id) {
    resource.key("id");
    resource.string(*request.resource.id);
  }
  if (request.resource.type) {
    resource.key("type");
    resource.string(*request.resource.type);
  }
  // Attributes in byte order of their keys, so one request hashes alike however its
  // attributes were ordered.
  std::vector<const std::pair<std::string, json::Value>*> attributes;
  attributes.reserve(request.resource.attributes.size());
  for (const auto& attribute : request.resource.attributes) attributes.push_back(&attribute);
  std::sort(attributes.begin(), attributes.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* attribute : attributes) {
    resource.key(attribute->first);
    resource.value(attribute->second);
  }
  resource.end_object();
  std::string text = request.request_id;
  text.append(":").append(request.actor.id).append(":").append(request.operation).append(":");
  text.append(resource.text());
  return text;
}

std::string action_request_hash(const AuthorityRequest& request) {
  return support::xxh64_hex(action_request_text(request));
}

}  // namespace tev::authority
