#pragma once
// What one prepared node came to for the current items, and the small judgements the runner's
// families share.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/value.h"
#include "language/expression.h"
#include "policy/engine_error.h"
#include "policy/evaluate.h"
#include "policy/folding.h"

namespace tev::policy::prepared {

// What one node came to for the current items: a literal (what its expansion is), or a non-literal
// whose evaluation gave `truth` or `error`.
struct Outcome {
  Outcome() = default;
  Outcome(Outcome&&) = delete;  // `text` may point into `id_text`

  bool literal = true;
  bool is_number = false;  // the literal is the finite number `number`, not yet built
  bool is_text = false;    // the literal is the string `text`, not yet built
  double number = 0;
  std::string_view text;
  char id_text[36];                  // the characters of `text` when it is an id
  const json::Value* ref = nullptr;  // the literal where it is stored, when it is
  std::optional<json::Value> own;    // else the literal itself
  TruthValue truth = TruthValue::True;
  std::unique_ptr<EngineError> error;  // the first evaluation error, in evaluation order

  const json::Value& value() {
    if (is_number) {
      own.emplace(number);
      is_number = false;
    } else if (is_text) {
      own.emplace(std::string(text));
      is_text = false;
      ref = nullptr;
    }
    return ref != nullptr ? *ref : *own;
  }
  // The literal as text when it is a string.
  bool read_text(std::string_view* out) const {
    if (is_text) {
      *out = text;
      return true;
    }
    if (is_number) return false;
    const json::Value& v = ref != nullptr ? *ref : *own;
    if (!v.is_string()) return false;
    *out = v.get_string();
    return true;
  }
  // The literal as a double when it is a number.
  bool read_number(double* out) const {
    if (is_number) {
      *out = number;
      return true;
    }
    if (is_text) return false;
    const std::optional<double> d = (ref != nullptr ? *ref : *own).as_f64();
    if (d) *out = *d;
    return d.has_value();
  }
  void set(json::Value v) {
    literal = true;
    is_number = false;
    is_text = false;
    ref = nullptr;
    own.emplace(std::move(v));
  }
  void set_truth(TruthValue t, std::unique_ptr<EngineError> e) {
    literal = false;
    truth = t;
    error = std::move(e);
  }
};

// Folded comparisons come to these three values; pointing at them spares building one.
inline const json::Value kTrue(true);
inline const json::Value kFalse(false);
inline const json::Value kNull;

inline TruthValue kleene(bool all, TruthValue a, TruthValue b) {
  const TruthValue absorbing = all ? TruthValue::False : TruthValue::True;
  if (a == absorbing || b == absorbing) return absorbing;
  if (a == TruthValue::Null || b == TruthValue::Null) return TruthValue::Null;
  return all ? TruthValue::True : TruthValue::False;
}

inline TruthValue truth(bool b) { return b ? TruthValue::True : TruthValue::False; }

}  // namespace tev::policy::prepared
