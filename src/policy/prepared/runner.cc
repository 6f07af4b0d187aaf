/*
 * Turns a literal in a truth position into a truth value according to the graph's logic mode, and
 * folds a negation whose operand came to a number literal.
 */
#include "policy/prepared/runner.h"

#include <memory>
#include <utility>

#include "json/writer.h"

namespace tev::policy::prepared {

using K = EngineErrorKind;
using TV = TruthValue;

// Three-valued mode makes any non-boolean Null with no error. Two-valued mode attaches
// ExpectedBooleanLiteral, with Null for a held number and False for other values.
void Runner::settle_value(Outcome& o) const {
  if (o.is_number) {  // a number is never a truth value
    o.set_truth(TV::Null, nullptr);
    if (!three_valued_) {
      o.error = std::make_unique<EngineError>(
          engine_error(K::ExpectedBooleanLiteral, json::to_string(json::Value(o.number))));
    }
    return;
  }
  const json::Value& v = o.value();
  if (v.is_bool()) {
    o.set_truth(truth(v.get_bool()), nullptr);
  } else if (three_valued_) {
    o.set_truth(TV::Null, nullptr);
  } else {
    o.set_truth(TV::False, std::make_unique<EngineError>(
                               engine_error(K::ExpectedBooleanLiteral, json::to_string(v))));
  }
}

bool Runner::negate_number(Outcome& operand, Outcome& out) {
  // Non-literals and texts never fold. The caller then settles them and reports NegateInBoolean.
  if (!operand.literal || operand.is_text) return false;
  if (operand.is_number) {
    out.literal = true;
    out.is_number = true;
    // Subtracting from 0.0 keeps a negated zero as +0 rather than -0.
    out.number = 0.0 - operand.number;
    return true;
  }
  auto negated = negated_number(operand.value());
  if (!negated) return false;
  out.set(std::move(*negated));
  return true;
}

}  // namespace tev::policy::prepared
