/*
 * Builds random Expression trees from a `Source` of bounded choices, a fixed graph to evaluate
 * them against, and a one-line text of each outcome so results from different evaluation routes
 * can be compared as strings. `policy_expression` starts a recursive descent in which `boolean`
 * and `value` call each other and the leaf builders with a depth that drops by one per level. At
 * depth zero or below, `value` yields only leaves and `boolean` yields one binary node over
 * leaves, so every tree is finite. Apart from the source, the only mutable state is the stack of
 * bound names. `scoped` pushes and pops it around each body that binds a variable, so references
 * can name variables in scope.
 */
#pragma once
// Random policy expressions over a small world that holds one of each kind of element, for holding
// the prepared evaluator to the plain road. The expressions use every node kind and operator, bind
// and shadow variables, read members the items have and lack, and reach most error paths of
// expansion and evaluation. Only the entropy source differs between the differential test (a seeded
// engine) and the fuzz target (the fuzzer's bytes).

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "json/reader.h"
#include "language/expression.h"
#include "model/pattern.h"
#include "policy/policy_evaluation.h"
#include "support/decimal.h"
#include "units/unit_registry.h"

namespace tev::policy::testing {

// Entities, a role, resources, flows with attributes of every JSON kind, an instance, a relation
// and a pattern.
inline graph::Graph generator_world() {
  // Every add call's result is discarded, so a rejected element would silently leave the world
  // smaller.
  graph::Graph g;
  // Dereferences the registry lookup unchecked, so every unit named here must be registered.
  auto unit = [](std::string_view s) { return *UnitRegistry::read()->get_unit(s); };
  // Dereferenced unchecked as well, so every text passed here must be valid JSON.
  auto json = [](std::string_view text) { return *json::parse(text); };
  model::Entity warehouse("Warehouse", "acme");
  warehouse.set_attribute("tier", json("2"));
  warehouse.set_attribute("tags", json(R"(["a","b"])"));
  warehouse.set_attribute("roles", json(R"(["Buyer"])"));
  // An attribute under the same key as the entity's own name, like the "quantity" attribute on
  // flow 1, so reads of `name` meet both.
  warehouse.set_attribute("name", json(R"("shadowed")"));
  // Written with a space and an offset rather than the T-and-Z form the flows use, and far in the
  // future.
  warehouse.set_attribute("created_at", json(R"("2999-01-01 00:00:00+01:00")"));
  model::Entity store("Store", "acme");
  // Across the three entities "tier" is an integer, a null and a numeric-looking string, so
  // comparisons on it meet three JSON kinds.
  store.set_attribute("tier", json("null"));
  store.set_attribute("score", json("1.5"));
  // Scores are a negative integer, a decimal and, on Depot, an integer too large for a signed
  // 64-bit value.
  warehouse.set_attribute("score", json("-4"));
  // The only element outside the "acme" namespace.
  model::Entity depot("Depot", "other");
  depot.set_attribute("tier", json(R"("7")"));
  depot.set_attribute("score", json("18446744073709551615"));
  (void)g.add_entity(warehouse);
  (void)g.add_entity(store);
  (void)g.add_entity(depot);
  // Named to match the entry in Warehouse's "roles" attribute.
  model::Role buyer("Buyer", "acme");
  (void)g.add_role(buyer);
  // The two resources use different units (kg and m), and only Widget has an attribute, so sums
  // and reads across flows mix units and missing members.
  model::Resource widget("Widget", unit("kg"), "acme");
  widget.set_attribute("grade", json(R"("A")"));
  model::Resource cable("Cable", unit("m"), "acme");
  (void)g.add_resource(widget);
  (void)g.add_resource(cable);
  // Indexed by flow number: two strings (only "L1" fits the pattern added at the end), a number, a
  // null and a quantity-shaped object.
  const char* lanes[] = {R"("L1")", R"("L22")", "3", "null",
                         R"({"__quantity_value":"2","__quantity_unit":"kg"})"};
  const char* quantities[] = {"10", "150", "0.5", "7", "1000"};
  // Traced: flow 0 moves Widget Warehouse→Store 10, 1 Cable Store→Depot 150, 2 Widget Store→Store
  // 0.5, 3 Cable Warehouse→Depot 7, 4 Widget Store→Store 1000.
  for (int i = 0; i < 5; ++i) {
    model::Flow f(i % 2 == 0 ? widget.id : cable.id, i % 3 == 0 ? warehouse.id : store.id,
                  i % 2 == 0 ? store.id : depot.id, *support::Decimal::parse(quantities[i]));
    f.set_attribute("lane", json(lanes[i]));
    // Odd flows get a mixed-kind array, flows 0 and 4 an empty one, and flow 2 none, so the member
    // is sometimes absent.
    if (i != 2) f.set_attribute("tags", json(i % 2 ? R"(["x",1,true])" : R"([])"));
    if (i == 1) f.set_attribute("quantity", json("5"));  // the fixed key wins
    // Stamps a window keeps (1, 3) and drops (0: long past; 2: a null "timestamp" hides its
    // "created_at"; 4: none).
    const char* future = R"("2999-01-01T00:00:00Z")";
    const char* stamps[] = {R"("2024-01-01T00:00:00Z")", future, "null"};
    if (i < 3) f.set_attribute("timestamp", json(stamps[i]));
    if (i >= 2 && i < 4) f.set_attribute("created_at", json(future));
    // Price is a numeric string on every flow but the last, whose text cannot be read as a number.
    f.set_attribute("price", json(i == 4 ? R"("abc")" : R"("12.5")"));
    (void)g.add_flow(f);
  }
  model::ResourceInstance instance(widget.id, warehouse.id, "acme");
  instance.set_attribute("serial", json(R"("S-1")"));
  (void)g.add_instance(instance);
  // The object id is derived from a concept never added to the graph, and the via flow is
  // whichever flow the graph's flow map yields first.
  model::Relation relation("Supplies", "acme", buyer.id, "supplies",
                           ConceptId::from_concept("acme", "Nobody"), g.flows().begin()->first);
  (void)g.add_relation(relation);
  // `create` returns an empty result on failure, in which case the world simply has no pattern.
  if (auto pattern = model::Pattern::create("code", "acme", "^L[0-9]$"))
    (void)g.add_pattern(*pattern);
  return g;
}

// An evaluation's outcome as one line: the result and its violation messages, or the error.
inline std::string outcome_text(const std::expected<EvaluationResult, EngineError>& r) {
  // Example outputs: "error: <message>", or "unsatisfied F | <msg> | <msg>" where T, F or N is the
  // tristate value (N when it has none).
  if (!r) return "error: " + r.error().message();
  std::string out = r->is_satisfied ? "satisfied" : "unsatisfied";
  out += r->is_satisfied_tristate ? (*r->is_satisfied_tristate ? " T" : " F") : " N";
  for (const Violation& v : r->violations) out += " | " + v.message;
  return out;
}

// What a generator leans toward. The default draws every kind evenly; `normal_forms` leans
// toward what normalising has to leave alone: NOT, AND and OR in value positions (operands of
// comparisons and arithmetic, group-by keys, projections), literals that are equal but written
// otherwise (0.0 and -0.0, 1.0 kg and 1.00 kg), and simple aggregations with filters.
struct GeneratorLean {
  // Only read by `literal`, `collection` and `value`; with it false their extra branches are never
  // taken.
  bool normal_forms = false;
};

// `Source` gives `unsigned next(unsigned n)`: a choice in [0, n).
template <class Source>
class PolicyGenerator {
 public:
  using E = Expression;
  // Keeps a reference, so the source must outlive the generator.
  explicit PolicyGenerator(Source& source, GeneratorLean lean = {})
      : source_(source), lean_(lean) {}

  // Depth 4 at the root bounds every tree to a few levels of nesting below this boolean.
  E policy_expression() { return boolean(4); }

 private:
  unsigned pick(unsigned n) { return source_.next(n); }
  template <class T, std::size_t N>
  const T& one_of(const T (&items)[N]) {
    // `pick(N)` must return a value below N; the index is not checked.
    return items[pick(N)];
  }

  // Equal under structural equality, told apart by evaluation.
  E look_alike() {
    static const char* texts[] = {"0.0", "-0.0", "0", "[0.0]", "[-0.0]", R"({"v":-0.0})"};
    static const char* scales[] = {"1.0", "1.00", "1", "0.0", "0.00"};
    if (pick(3) == 0) return E::QuantityLiteral{*support::Decimal::parse(one_of(scales)), "kg"};
    return E::Literal{*json::parse(one_of(texts))};
  }

  E literal() {
    // Under `normal_forms`, one in three literals is a look-alike instead.
    if (lean_.normal_forms && pick(3) == 0) return look_alike();
    // Includes integers just past the signed 64-bit maximum and at its minimum, an empty string, a
    // quantity-shaped object, and names and values of world elements ("Widget", "Buyer",
    // "Warehouse", "7" like Depot's tier).
    static const char* texts[] = {"null",
                                  "true",
                                  "false",
                                  "0",
                                  "1",
                                  "5",
                                  "-3",
                                  "9223372036854775808",
                                  "-9223372036854775808",
                                  "1.5",
                                  "150.0",
                                  R"("L1")",
                                  R"("Widget")",
                                  R"("7")",
                                  R"("seven")",
                                  R"("")",
                                  R"("2024-01-01T00:00:00Z")",
                                  "[1,2,3]",
                                  R"(["a","b"])",
                                  "[true,false,null]",
                                  "[]",
                                  R"([{"q":1},{"q":"2"},{}])",
                                  R"({"__quantity_value":"5","__quantity_unit":"kg"})",
                                  R"({"a":1})",
                                  R"("Buyer")",
                                  R"("Warehouse")"};
    return E::Literal{*json::parse(one_of(texts))};
  }

  std::string key() {
    // Mixes members every item has, members only some kinds have ("grade", "serial", "predicate"),
    // one no item has ("missing") and a dotted key ("a.b").
    static const char* keys[] = {"quantity",  "id",           "name",    "namespace",   "roles",
                                 "unit",      "tier",         "lane",    "tags",        "score",
                                 "price",     "grade",        "missing", "resource",    "entity",
                                 "predicate", "subject_role", "via",     "from_entity", "q",
                                 "timestamp", "serial",       "a.b"};
    return one_of(keys);
  }

  std::string fresh_name() {
    // "flow" and "item" are the names `value` binds for aggregation filters, and "x" is also a
    // free name, so nesting these shadows them. "f.a" contains a dot.
    static const char* names[] = {"f", "g", "x", "e", "flow", "item", "f.a"};
    return one_of(names);
  }

  E variable_reference() {
    // With names in scope, four in five references use one of them. Duplicates in `bound_` from
    // shadowing make such a name likelier. The three forms are a bare name, a dotted path in one
    // Variable, or a MemberAccess.
    if (!bound_.empty() && pick(5) != 0) {
      const std::string& name = bound_[pick(static_cast<unsigned>(bound_.size()))];
      switch (pick(3)) {
        case 0:
          return E::Variable{name};
        case 1:
          return E::Variable{name + "." + key()};
        default:
          return E::MemberAccess{name, key()};
      }
    }
    // Unbound or partly bound names, including a collection name and dotted paths.
    static const char* free[] = {"x", "flows", "Warehouse.tier", "y.z"};
    if (pick(3) == 0) {
      // Two named world elements and "Nobody", which names no element.
      static const char* objects[] = {"Warehouse", "Widget", "Nobody"};
      return E::MemberAccess{one_of(objects), key()};
    }
    return E::Variable{one_of(free)};
  }

  E collection() {
    // Out of 24: 10 flows, 5 entities, 2 other names (one of them, "things", names nothing), 1 a
    // bound name when one exists, 3 literal arrays (4 when none is bound), 1 Warehouse's tags, and
    // 2 values that are not collections.
    const unsigned choice = pick(24);
    if (choice < 10) return E::Variable{"flows"};
    if (choice < 15) return E::Variable{"entities"};
    if (choice < 17) {
      static const char* names[] = {"resources", "instances", "relations", "things"};
      return E::Variable{one_of(names)};
    }
    if (choice < 18 && !bound_.empty()) {
      // Half the time the innermost bound name itself, which usually holds one item rather than a
      // collection, else its "tags" member.
      return E::Variable{pick(2) ? bound_.back() : bound_.back() + ".tags"};
    }
    if (choice < 21) {
      static const char* arrays[] = {R"([1, "2", null, 3.5, {"q": 4}])", "[]", "[[1],[2,3]]",
                                     R"([{"q":1},{"q":"2"},{}])", "[true,false,null]"};
      static const char* alike[] = {"[0.0, -0.0]", "[-0.0, 0.0, 0]", "[0.0, 0.0]",
                                    R"([{"q":0.0},{"q":-0.0},{"q":"abc"}])",
                                    R"([{"q":1.0,"v":"abc"},{"q":true,"v":2}])"};
      // Under `normal_forms`, half the literal collections hold items that differ only by signed
      // zero, float versus integer, or a field of another kind.
      if (lean_.normal_forms && pick(2) == 0) return E::Literal{*json::parse(one_of(alike))};
      return E::Literal{*json::parse(one_of(arrays))};
    }
    if (choice < 22) return E::MemberAccess{"Warehouse", "tags"};
    switch (pick(3)) {  // collections expansion refuses
      case 0:
        return literal();
      case 1:
        return variable_reference();
      default:
        return E::binary(BinaryOp::Plus, literal(), literal());
    }
  }

  // A scope over a new (or shadowing) name; `body` runs with the name bound.
  template <class Body>
  auto scoped(const std::string& name, Body&& body) {
    // The name stays bound only while `body` runs. Nested scopes stack, so the innermost binding
    // is `bound_.back()` and a repeated name shadows the outer one.
    bound_.push_back(name);
    auto out = body();
    bound_.pop_back();
    return out;
  }

  E value(int depth) {
    // At depth zero or below only literals and variable references (choices 0 to 2) can come out,
    // which ends the recursion.
    unsigned choice = depth <= 0 ? pick(3) : pick(12);
    // Boolean operators in value positions, and simple aggregations.
    if (lean_.normal_forms && depth > 0 && pick(2) == 0) choice = pick(3) == 0 ? 6 : 11;
    switch (choice) {
      case 0:
        return literal();
      case 1:
      case 2:
        return variable_reference();
      case 3: {
        static const char* values[] = {"5", "1000", "0.5", "2"};
        static const char* units[] = {"kg", "g", "m", "bogus"};
        // "bogus" is not a unit the world uses, so some quantities fail to resolve.
        return E::QuantityLiteral{*support::Decimal::parse(one_of(values)), one_of(units)};
      }
      case 4:
        // The interval's end is not a time, so evaluating it takes an error path.
        return pick(2) ? E(E::TimeLiteral{"2024-06-01T00:00:00Z"})
                       : E(E::IntervalLiteral{"2024-01-01T00:00:00Z", "bad"});
      case 5: {
        static const char* targets[] = {"kg", "g", "m", "bogus"};
        return E::Cast{Box(value(depth - 1)), one_of(targets)};
      }
      case 6:
      case 7: {
        // Casts an index to the enum, so it relies on AggregateFunction numbering its
        // `kAggregateFunctionCount` values from zero without gaps.
        const auto function = static_cast<AggregateFunction>(pick(kAggregateFunctionCount));
        E coll = collection();
        std::optional<std::string> field;
        // Three in four aggregations name a field.
        if (pick(4) != 0) field = key();
        std::optional<E> filter;
        // The filter is generated with the item name bound, chosen from the collection's name
        // ("flows" gives "flow") and otherwise "item", so references in the filter can name the
        // item.
        if (pick(2) != 0 || lean_.normal_forms) {
          std::string name = "item";
          if (const auto* v = coll.get_if<E::Variable>()) {
            static const std::pair<const char*, const char*> names[] = {{"flows", "flow"},
                                                                        {"entities", "entity"},
                                                                        {"resources", "resource"},
                                                                        {"instances", "instance"},
                                                                        {"relations", "relation"}};
            for (const auto& [c, n] : names) {
              if (v->name == c) name = n;
            }
          }
          filter = scoped(name, [&] { return boolean(depth - 1); });
        }
        return E::aggregation(function, std::move(coll), std::move(field), std::move(filter));
      }
      case 8:
      case 9: {
        const auto function = static_cast<AggregateFunction>(pick(kAggregateFunctionCount));
        const std::string name = fresh_name();
        // The collection is drawn before any scope opens, so it never refers to the variable it
        // binds.
        E coll = collection();
        std::optional<WindowSpec> window;
        // One in six comprehensions get a window of one day or one week.
        if (pick(6) == 0) window = WindowSpec{1, pick(2) ? "days" : "weeks"};
        E predicate = scoped(name, [&] { return boolean(depth - 1); });
        // Predicate and projection each get their own scope of the same name, so each sees it
        // bound.
        E projection = scoped(name, [&] { return value(depth - 1); });
        std::optional<std::string> target;
        // One in three convert to a target unit, "g" or "m", which may not fit the projected
        // values.
        if (pick(3) == 0) target = pick(2) ? "g" : "m";
        return E::AggregationComprehension{function,
                                           name,
                                           Box(std::move(coll)),
                                           window,
                                           Box(std::move(predicate)),
                                           Box(std::move(projection)),
                                           target};
      }
      case 10:
        // Takes four consecutive BinaryOp values from index 8, relying on the enum's numbering.
        return E::binary(static_cast<BinaryOp>(8 + pick(4)), value(depth - 1), value(depth - 1));
      default:
        // Under `normal_forms`, a quarter of these are NOT of a value and a quarter AND or OR of
        // two values; the rest fall through.
        if (lean_.normal_forms) {
          switch (pick(4)) {
            case 0:
              return E::unary(UnaryOp::Not, value(depth - 1));
            case 1:
              return E::binary(pick(2) ? BinaryOp::And : BinaryOp::Or, value(depth - 1),
                               value(depth - 1));
            default:
              break;
          }
        }
        // Negation of a value, or a boolean placed where a value is expected.
        return pick(2) ? E::unary(UnaryOp::Negate, value(depth - 1)) : boolean(depth - 1);
    }
  }

  E boolean(int depth) {
    // At depth zero or below only choices 0 to 3, a binary node over leaf values, can come out.
    const unsigned choice = depth <= 0 ? pick(4) : pick(14);
    switch (choice) {
      case 0:
      case 1:
      case 2:
      case 3: {
        // Mostly comparisons and text tests, the operators bodies use most.
        const unsigned op = pick(3) == 0 ? pick(kBinaryOpCount) : 2 + pick(5);
        return E::binary(static_cast<BinaryOp>(op), value(depth - 1), value(depth - 1));
      }
      case 4:
      case 5:
        return E::binary(pick(2) ? BinaryOp::And : BinaryOp::Or, boolean(depth - 1),
                         boolean(depth - 1));
      case 6:
        // One in four applies arithmetic negation to a boolean operand.
        return E::unary(pick(4) ? UnaryOp::Not : UnaryOp::Negate, boolean(depth - 1));
      case 7:
      case 8:
      case 9: {
        // Relies on Quantifier having three values numbered from zero.
        const auto q = static_cast<Quantifier>(pick(3));
        const std::string name = fresh_name();
        E coll = collection();
        E condition = scoped(name, [&] { return boolean(depth - 1); });
        return E::quantifier(q, name, std::move(coll), std::move(condition));
      }
      case 10: {
        const std::string name = fresh_name();
        E coll = collection();
        std::optional<Box> filter;
        // Filter, key and condition each open their own scope, so all three see the group variable
        // bound.
        if (pick(2)) filter = Box(scoped(name, [&] { return boolean(depth - 1); }));
        E key_expr = scoped(name, [&] { return value(depth - 1); });
        E condition = scoped(name, [&] { return boolean(depth - 1); });
        return E::GroupBy{name, Box(std::move(coll)), std::move(filter), Box(std::move(key_expr)),
                          Box(std::move(condition))};
      }
      case 11:
        // One in four is a general value in a boolean position; the rest are references.
        return pick(4) == 0 ? value(depth - 1) : variable_reference();
      default:
        // Choices 12 and 13: a literal two times in three, else a reference.
        return pick(3) ? literal() : variable_reference();
    }
  }

  Source& source_;
  GeneratorLean lean_;
  // Names in scope, innermost last; a name appears more than once when an inner scope shadows it.
  std::vector<std::string> bound_;
};

}  // namespace tev::policy::testing
