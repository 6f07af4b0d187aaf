#include "policy/prepared/runner.h"

#include <optional>
#include <utility>

#include "json/writer.h"
#include "policy/prepared/grouping.h"

namespace tev::policy::prepared {

using K = EngineErrorKind;

namespace {

// Whether a group-by reads its key as an attribute of every item of a graph collection, with
// no filter: then the key is all the grouping reads, in one pass over the records.
bool attribute_keyed(const Node& n) {
  const Node& key = *n.kids[n.filtered ? 1 : 0];
  return !n.filtered && n.collection.kind == Collection::Kind::Graph &&
         key.kind == NodeKind::Atom && key.key && key.level == n.level &&
         key.key->fixed_key(n.collection.source) == nullptr;
}

}  // namespace

bool Runner::eval_group_by(const Node& n, Outcome& out) {
  Grouping groups;
  const bool by_attribute = attribute_keyed(n);
  if (by_attribute) groups.by_position(n.collection.source, graph_);
  if (n.collection.kind == Collection::Kind::Graph) {
    groups.reserve(graph_item_count(n.collection.source, graph_));
  }
  const Node& key = *n.kids[n.filtered ? 1 : 0];
  Outcome collection;  // holds the items the groups point to
  auto add = [&](const ItemView& item, const json::Value& v) {
    if (v.is_array() || v.is_object()) {
      return fail(engine_error(K::GroupKeyType, json::to_string(v)));
    }
    groups.add(item, v);
    return true;
  };
  // Every item is filtered before any key is read; in one pass, a key that fails waits, and only
  // the filters of the items after it still run, since one of them may fail first.
  std::optional<EngineError> key_error;
  auto visit = [&](const ItemView& item) {
    items_[static_cast<std::size_t>(n.level)] = item;
    if (n.filtered) {
      Outcome kept;
      bool yes = false;
      if (!eval(*n.kids[0], kept) || !holds(kept, &yes)) return false;
      if (!yes || key_error) return true;
    }
    std::optional<Outcome> scratch;
    const json::Value* v = nullptr;
    bool keyed = group_key(key, scratch, &v);
    if (keyed && v == nullptr) {
      groups.add_text(item, scratch->text);
      return true;
    }
    if (keyed) keyed = add(item, *v);
    if (keyed || !n.filtered) return keyed;
    key_error = std::move(expansion_error_);
    expansion_error_.reset();
    return true;
  };
  const bool read =
      by_attribute
          ? for_each_graph_attribute(n.collection.source, graph_, key.key->name(),
                                     [&](const ItemView& item, const json::Value* v) {
                                       return add(item, v != nullptr ? *v : kNull);
                                     })
          : each_item(n, collection, visit);
  if (!read) return false;
  if (key_error) return fail(std::move(*key_error));
  for (std::size_t g = 0; g < groups.size(); ++g) {
    items_[static_cast<std::size_t>(n.level)] = ItemView(groups.group(g));
    Outcome verdict;
    bool yes = false;
    if (!eval(*n.kids.back(), verdict) || !holds(verdict, &yes)) return false;
    if (!yes) {
      out.literal = true;
      out.ref = &kFalse;
      return true;
    }
  }
  out.literal = true;
  out.ref = &kTrue;
  return true;
}

bool Runner::built_group_key(const Node& key, std::optional<Outcome>& scratch,
                             const json::Value** v) {
  std::optional<Expression> expanded;
  if (!expand_operand(key, expanded)) return false;
  auto* lit = expanded->get_if<Expression::Literal>();
  if (lit == nullptr) return fail(engine_error(K::GroupKeyNotLiteral));
  scratch.emplace().set(std::move(lit->value));
  *v = &scratch->value();
  return true;
}

}  // namespace tev::policy::prepared
