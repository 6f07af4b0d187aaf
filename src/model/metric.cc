/*
 * Spells metric severities by their variant names.
 */
#include "model/metric.h"

namespace tev::model {

std::string_view to_string(MetricSeverity severity) {
  switch (severity) {
    case MetricSeverity::Info: return "Info";
    case MetricSeverity::Warning: return "Warning";
    case MetricSeverity::Error: return "Error";
    case MetricSeverity::Critical: return "Critical";
  }
  // Only reached by a value outside the four enumerators.
  return "";
}

}  // namespace tev::model
