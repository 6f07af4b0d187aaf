#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "concept_id/concept_id.h"
#include "language/expression.h"
#include "model/duration.h"
#include "support/decimal.h"

namespace tev::model {

enum class MetricSeverity { Info, Warning, Error, Critical };

// "Info", "Warning", "Error" or "Critical": the variant name.
std::string_view to_string(MetricSeverity severity);

// A named measurement over the model, with optional reporting metadata.
struct Metric {
  ConceptId id;  // name-based: namespace and name
  std::string name;
  std::string namespace_;
  policy::Expression expression;
  std::optional<Duration> refresh_interval;
  std::optional<std::string> unit;  // a unit symbol
  std::optional<support::Decimal> threshold;
  std::optional<MetricSeverity> severity;
  std::optional<support::Decimal> target;
  std::optional<Duration> window;
};

}  // namespace tev::model
