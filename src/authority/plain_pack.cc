#include "authority/plain_pack.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/plain_scanner.h"
#include "support/same_text.h"

namespace tev::authority {

namespace {

using json::PlainScanner;

// Keys and required members come from each record's codec, so this reader cannot drift from
// the record reader it stands in for.
template <class T>
constexpr auto kNames = json::detail::member_names(json::Codec<T>::members);

template <class T>
constexpr unsigned field(std::string_view key) {
  for (unsigned i = 0; i < kNames<T>.size(); ++i)
    if (kNames<T>[i] == key) return i;
  throw "not a member";  // a compile-time error where a case label names an unknown key
}

template <class T>
constexpr std::uint32_t kRequired = std::apply(
    [](const auto&... m) {
      std::uint32_t mask = 0, bit = 1;
      ((mask |= !json::detail::is_optional<typename std::decay_t<decltype(m)>::member_type>::value &&
                        !m.is_defaulted
                    ? bit
                    : 0,
        bit <<= 1),
       ...);
      return mask;
    },
    json::Codec<T>::members);

class PlainPackReader {
 public:
  explicit PlainPackReader(std::string_view text) : s_(text) {}

  std::optional<AuthorityPack> read(std::size_t& consumed) {
    AuthorityPack pack;
    if (!this->pack(pack)) return std::nullopt;
    consumed = s_.consumed();
    return pack;
  }

 private:
  // An object of record T, each key once and every required one present; `member(index)`
  // reads the value of a key.
  template <class T, class Member>
  bool record(Member&& member) {
    std::uint32_t seen = 0;
    const bool read = s_.list('{', '}', [&] {
      auto k = s_.key(kNames<T>);
      if (!k || (seen >> *k & 1u)) return false;
      seen |= 1u << *k;
      return member(*k);
    });
    return read && (seen & kRequired<T>) == kRequired<T>;
  }

  bool pack(AuthorityPack& p) {
    using T = AuthorityPack;
    return record<T>([&](unsigned k) {
      switch (k) {
        case field<T>("id"): return text(p.id);
        case field<T>("version"): return text(p.version);
        case field<T>("semantics_version"): return text(p.semantics_version);
        case field<T>("required_specificity_profile"): return text(p.required_specificity_profile);
        case field<T>("policies"):
          return s_.list('[', ']', [&] { return policy(p.policies.emplace_back()); });
        case field<T>("hash"): return text(p.hash);
        case field<T>("signature"): return optional_text(p.signature);
        case field<T>("owner"): return optional_text(p.owner);
        case field<T>("created_at"): return optional_text(p.created_at);
        case field<T>("approved_by"): return optional_text(p.approved_by);
        case field<T>("evidence_ref"): return optional_text(p.evidence_ref);
      }
      return false;
    });
  }

  bool policy(AuthorityPolicy& p) {
    using T = AuthorityPolicy;
    return record<T>([&](unsigned k) {
      switch (k) {
        case field<T>("policy_id"): return text(p.policy_id);
        case field<T>("modality"): return variant(p.modality);
        case field<T>("priority"): {
          auto n = s_.unsigned_integer(std::numeric_limits<std::int32_t>::max());
          if (!n) return false;
          p.priority = static_cast<std::int32_t>(*n);
          return true;
        }
        case field<T>("applies_to"): return predicates(p.applies_to.predicates);
        case field<T>("when"):
          return s_.null() || predicates(p.when.emplace().conditions);
        case field<T>("requires_fact"):
          return s_.list('[', ']', [&] { return requirement(p.requires_fact.emplace_back()); });
        case field<T>("semantics_version"): return text(p.semantics_version);
        case field<T>("override_spec"):
          return s_.null() || override_spec(p.override_spec.emplace());
        case field<T>("obligation_spec"):
          return s_.null() || obligation_spec(p.obligation_spec.emplace());
        case field<T>("description"): return optional_text(p.description);
        case field<T>("evidence_ref"): return optional_text(p.evidence_ref);
      }
      return false;
    });
  }

  bool requirement(FactRequirement& r) {
    using T = FactRequirement;
    return record<T>([&](unsigned k) {
      switch (k) {
        case field<T>("fact_path"): return text(r.fact_path);
        case field<T>("allowed_source_classes"): return classes(r.allowed_source_classes);
        case field<T>("allowed_source_ids"):
          return s_.list('[', ']', [&] { return text(r.allowed_source_ids.emplace_back()); });
        case field<T>("max_age"): return s_.null() || duration(r.max_age);
        case field<T>("evidence_ref_required"): return flag(r.evidence_ref_required);
        case field<T>("signature_required"): return flag(r.signature_required);
        // A confidence is a double: the number reader's to read.
        case field<T>("minimum_confidence"): return s_.null();
        case field<T>("required_transform"): return optional_text(r.required_transform);
        case field<T>("derived_from_source"):
          return s_.null() || classes(r.derived_from_source.emplace());
      }
      return false;
    });
  }

  bool override_spec(OverrideSpec& o) {
    return record<OverrideSpec>([&](unsigned k) {
      return k == field<OverrideSpec>("permits") && text(o.permits);
    });
  }

  bool obligation_spec(ObligationSpec& o) {
    using T = ObligationSpec;
    return record<T>([&](unsigned k) {
      switch (k) {
        case field<T>("action"): return text(o.action);
        case field<T>("deadline"): return optional_text(o.deadline);
      }
      return false;
    });
  }

  // Each key once: a repeated one is refused, which this reader leaves to the record reader
  // to report with its position.
  bool predicates(json::Object& out) {
    return s_.list('{', '}', [&] {
      auto k = s_.string();
      if (!k || !s_.eat(':')) return false;
      auto [at, fresh] = out.try_emplace(std::string(*k));
      return fresh && predicate_value(at->second);
    });
  }

  // A scalar, or an object of scalars such as {"__neq": v}.
  bool predicate_value(json::Value& out) {
    if (!s_.next_is('{')) return scalar(out);
    json::Object o;
    if (!s_.list('{', '}', [&] {
          auto k = s_.string();
          if (!k || !s_.eat(':')) return false;
          auto [at, fresh] = o.try_emplace(std::string(*k));
          return fresh && scalar(at->second);
        }))
      return false;
    out = json::Value(std::move(o));
    return true;
  }

  bool scalar(json::Value& out) {
    if (auto s = s_.string()) {
      out = json::Value(std::string(*s));
      return true;
    }
    if (auto b = s_.boolean()) {
      out = json::Value(*b);
      return true;
    }
    return s_.null();  // out is fresh, so already null
  }

  bool text(std::string& out) {
    auto s = s_.string();
    if (!s) return false;
    out.assign(s->data(), s->size());
    return true;
  }

  bool optional_text(std::optional<std::string>& out) { return s_.null() || text(out.emplace()); }

  bool flag(bool& out) {
    auto b = s_.boolean();
    if (!b) return false;
    out = *b;
    return true;
  }

  template <class E>
  bool variant(E& out) {
    auto s = s_.string();
    if (!s) return false;
    const auto& names = json::Codec<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (support::same_text(names[i], *s)) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return false;
  }

  bool classes(std::vector<SourceClass>& out) {
    return s_.list('[', ']', [&] { return variant(out.emplace_back()); });
  }

  // [seconds, nanoseconds] within the bounds of a duration.
  bool duration(std::optional<Duration>& out) {
    std::optional<std::uint64_t> seconds, nanos;
    if (!s_.eat('[') ||
        !(seconds = s_.unsigned_integer(std::numeric_limits<std::int64_t>::max())) ||
        !s_.eat(',') ||
        !(nanos = s_.unsigned_integer(std::numeric_limits<std::int32_t>::max())) ||
        !s_.eat(']'))
      return false;
    auto d = detail::duration_from_pair(
        {static_cast<std::int64_t>(*seconds), static_cast<std::int32_t>(*nanos)});
    if (!d) return false;
    out = *d;
    return true;
  }

  PlainScanner s_;
};

}  // namespace

std::optional<AuthorityPack> read_plain_pack(std::string_view text, std::size_t& consumed) {
  return PlainPackReader(text).read(consumed);
}

}  // namespace tev::authority
