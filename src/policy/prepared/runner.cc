#include "policy/prepared/runner.h"

#include <memory>
#include <utility>

#include "json/writer.h"

namespace tev::policy::prepared {

using K = EngineErrorKind;
using TV = TruthValue;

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

bool Runner::eval(const Node& n, Outcome& out) {
  switch (n.kind) {
    case NodeKind::Const:
      out.literal = true;
      out.ref = &n.value;
      return true;
    case NodeKind::Atom: {
      const ItemView& item = items_[static_cast<std::size_t>(n.level)];
      out.literal = true;
      if (n.key && item.number_member(*n.key, &out.number)) {
        out.is_number = true;
        return true;
      }
      if (n.key && item.text_member(*n.key, &out.text, out.id_text)) {
        out.is_number = false;
        out.is_text = true;
        out.ref = nullptr;
        return true;
      }
      const json::Value* stored = nullptr;
      if (n.key && item.stored_member(*n.key, &stored)) {
        out.is_number = false;
        out.ref = stored != nullptr ? stored : &kNull;
        return true;
      }
      out.own.emplace(n.key ? item.member(*n.key, graph_, &stored) : item.whole(graph_, &stored));
      out.ref = stored;
      return true;
    }
    case NodeKind::Logic:
      return eval_logic(n, out);
    case NodeKind::Fold: {
      double a = 0;
      double b = 0;
      if (quick_number(*n.kids[0], &a) && quick_number(*n.kids[1], &b)) {
        if (auto decided = compare_numbers(n.op, a, b)) {
          out.literal = true;
          out.ref = *decided ? &kTrue : &kFalse;
          return true;
        }
      }
      Outcome l;
      Outcome r;
      if (!eval(*n.kids[0], l) || !eval(*n.kids[1], r)) return false;
      if (l.literal && r.literal) {
        if (l.read_number(&a) && r.read_number(&b)) {
          if (auto decided = compare_numbers(n.op, a, b)) {
            out.literal = true;
            out.ref = *decided ? &kTrue : &kFalse;
            return true;
          }
        }
        std::string_view x;
        std::string_view y;
        if (l.read_text(&x) && r.read_text(&y)) {
          if (auto decided = compare_texts(n.op, x, y)) {
            out.literal = true;
            out.ref = *decided ? &kTrue : &kFalse;
            return true;
          }
        }
        auto folded = fold_literals(n.op, l.value(), r.value());
        if (!folded) return fail(std::move(folded.error()));
        out.literal = true;
        out.ref = *folded == Folded::True ? &kTrue : *folded == Folded::False ? &kFalse : &kNull;
        return true;
      }
      return false;  // a comparison's operands always expand to literals
    }
    case NodeKind::Unary: {
      Outcome o;
      if (!eval(*n.kids[0], o)) return false;
      if (n.unary == UnaryOp::Negate && negate_number(o, out)) return true;
      settle(o);
      if (!o.error && n.unary == UnaryOp::Negate) {
        o.error = std::make_unique<EngineError>(engine_error(K::NegateInBoolean));
      }
      out.set_truth(o.truth == TV::Null ? TV::Null : truth(o.truth == TV::False),
                    std::move(o.error));
      return true;
    }
    case NodeKind::Residual:
      return eval_residual(n, out);
    case NodeKind::Leaf:
      return false;  // only ever an operand of a residual test, which reads it itself
    case NodeKind::Quant:
      return eval_quantifier(n, out);
    case NodeKind::Agg:
      return eval_aggregation(n, out);
    case NodeKind::Comp:
      return eval_comprehension(n, out);
    case NodeKind::Group:
      return eval_group_by(n, out);
    case NodeKind::Opaque:
      return eval_opaque(n, out);
  }
  return false;
}

bool Runner::negate_number(Outcome& operand, Outcome& out) {
  if (!operand.literal || operand.is_text) return false;
  if (operand.is_number) {
    out.literal = true;
    out.is_number = true;
    out.number = 0.0 - operand.number;
    return true;
  }
  auto negated = negated_number(operand.value());
  if (!negated) return false;
  out.set(std::move(*negated));
  return true;
}

}  // namespace tev::policy::prepared
