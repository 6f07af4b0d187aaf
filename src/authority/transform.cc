/*
 * Turns configured transforms into derived facts. derive_facts checks each listed transform's key,
 * prefers the transform registered under that key, and calls apply_transform. That function looks
 * up every input fact and merges the inputs into one Derived fact whose lineage records the
 * inputs, their classes and the weakest class. A transform whose inputs are not all present yields
 * no fact and no error.
 */
#include "authority/transform.h"

#include <algorithm>
#include <cstddef>

#include "authority/fact_trust.h"

namespace tev::authority {

namespace {

bool splits_in_two(const std::string& key) {
  // Only the number of "@" is counted: "audit@2" passes, while "audit" and "a@b@c" fail.
  return std::count(key.begin(), key.end(), '@') == 1;
}

}  // namespace

std::optional<DerivedFact> apply_transform(const FactTransform& transform, const std::string& key,
                                           const FirstFactIndex& fact_set, const Clock& clock) {
  std::vector<const FactEnvelope*> inputs;
  inputs.reserve(transform.inputs.size());
  for (const TransformInput& input : transform.inputs) {
    const FactEnvelope* fact = fact_set.find(input.fact_path);
    // One missing input drops the whole transform.
    if (fact == nullptr) return std::nullopt;
    inputs.push_back(fact);
  }

  DerivedFactLineage lineage;
  lineage.transform_id = transform.id;
  lineage.transform_version = transform.version;
  lineage.transform_hash = transform.hash;
  // This stays only when there are no inputs; otherwise the first input's class replaces it.
  lineage.effective_trust = SourceClass::UnknownSource;
  DerivedFact out;
  FactEnvelope& fact = out.fact;
  json::Array values;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const FactEnvelope& in = *inputs[i];
    const SourceClass cls = in.effective_class();
    lineage.input_fact_paths.push_back(in.path);
    lineage.input_source_classes.push_back(cls);
    lineage.effective_trust = i == 0 ? cls : weaker(lineage.effective_trust, cls);
    // Across inputs the fact keeps the earliest observed_at, the earliest expires_at and the
    // lowest confidence; inputs without an expiry or a confidence are ignored for those fields.
    if (i == 0 || in.observed_at < fact.observed_at) fact.observed_at = in.observed_at;
    if (in.expires_at && (!fact.expires_at || *in.expires_at < *fact.expires_at))
      fact.expires_at = in.expires_at;
    if (in.confidence && (!fact.confidence || *in.confidence < *fact.confidence))
      fact.confidence = in.confidence;
    if (inputs.size() != 1) values.push_back(in.value);
  }
  lineage.trust_upgrade_applied = false;

  fact.path = transform.output.fact_path;
  // One input's value passes through as is. Two inputs give [v1, v2] in input order, and none
  // gives an empty array.
  fact.value = inputs.size() == 1 ? inputs[0]->value : json::Value(std::move(values));
  fact.source_id = key;
  fact.source_class = SourceClass::Derived;
  // A derived fact is as old as its oldest input, so deriving never makes a fact fresh again.
  if (inputs.empty()) fact.observed_at = Timestamp{clock()};
  fact.lineage = lineage;
  out.lineage = std::move(lineage);
  return out;
}

std::expected<std::vector<DerivedFact>, AuthorityError> derive_facts(
    const std::vector<FactTransform>& listed, const OrderedRegistry<FactTransform>& registered,
    const FirstFactIndex& fact_set, const Clock& clock) {
  std::vector<DerivedFact> derived;
  derived.reserve(listed.size());
  for (const FactTransform& t : listed) {
    const std::string key = t.key();
    if (!splits_in_two(key))
      return std::unexpected(
          AuthorityError::invalid_transform(key, "Transform key must be in format id@version"));
    // For a key configured twice the registry holds the later transform, and both listings
    // run it.
    const FactTransform* transform = registered.find(key);
    // A key with nothing registered runs the listed transform itself.
    if (transform == nullptr) transform = &t;
    if (auto d = apply_transform(*transform, key, fact_set, clock)) derived.push_back(std::move(*d));
  }
  return derived;
}

}  // namespace tev::authority
