#include "authority/decision.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "json/canonical.h"
#include "support/byte_scan.h"
#include "support/hash.h"

namespace tev::authority {

namespace {

using json::BufferedWriter;
using json::member_tag;

// The members that every decision of one environment writes alike.
constexpr auto kFirstEnvironmentMember = &AuthorityTrace::pack_hashes;
constexpr auto kLastEnvironmentMember = &AuthorityTrace::compatibility_lowering_version;

// The trace's compact text with what recurs written once: the environment's members from the
// text the environment keeps, when given; and since neighbouring facts mostly share their
// source, and neighbouring verdicts their classes and reason, the members between an element's
// varying ones from the element before when they recur.
struct TraceText {
  std::optional<std::string_view> environment_members;
  json::KeptRun<&TraceFact::source_class, &TraceFact::trusted> fact_source;
  json::KeptRun<&FactTrustDecision::required_sources, &FactTrustDecision::reason> verdict;

  auto run(BufferedWriter& w, member_tag<kFirstEnvironmentMember>, const AuthorityTrace& t) {
    if (environment_members) {
      w.raw(*environment_members);
    } else {
      json::write_run<kFirstEnvironmentMember, kLastEnvironmentMember>(w, t);
    }
    return member_tag<kLastEnvironmentMember>{};
  }
  auto run(BufferedWriter& w, member_tag<&TraceFact::source_class>, const TraceFact& f) {
    return fact_source.write(w, f);
  }
  auto run(BufferedWriter& w, member_tag<&FactTrustDecision::required_sources>, const FactTrustDecision& d) {
    return verdict.write(w, d);
  }
};

}  // namespace

std::string AuthorityTrace::to_json() const {
  TraceText text;
  return json::to_compact_text(*this, text);
}

std::string AuthorityTrace::to_json(std::string_view environment_members) const {
  TraceText text;
  text.environment_members = environment_members;
  return json::to_compact_text(*this, text);
}

std::string environment_members_text(const AuthorityTrace& trace) {
  std::string out;
  BufferedWriter w([](void* to, std::string_view text) { static_cast<std::string*>(to)->append(text); },
                   &out);
  json::write_run<kFirstEnvironmentMember, kLastEnvironmentMember>(w, trace);
  w.flush();
  return out;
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
