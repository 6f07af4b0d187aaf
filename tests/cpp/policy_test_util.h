#pragma once
// Builders the C++ tests share: expressions by hand, a tiny model graph and a small stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "graph/graph.h"
#include "json/reader.h"
#include "json/value.h"
#include "language/expression.h"
#include "support/decimal.h"
#include "units/unit_registry.h"

namespace tev::policy::testing {

using E = Expression;

inline json::Value J(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}
inline E lit(std::string_view json_text) { return E::Literal{J(json_text)}; }
inline E var(std::string name) { return E::Variable{std::move(name)}; }
inline E mem(std::string object, std::string member) {
  return E::MemberAccess{std::move(object), std::move(member)};
}
inline E qty(std::string_view value, std::string unit) {
  return E::QuantityLiteral{*support::Decimal::parse(value), std::move(unit)};
}
inline E bin(BinaryOp op, E l, E r) { return E::binary(op, std::move(l), std::move(r)); }
inline E and_(E l, E r) { return bin(BinaryOp::And, std::move(l), std::move(r)); }
inline E or_(E l, E r) { return bin(BinaryOp::Or, std::move(l), std::move(r)); }
inline E not_(E x) { return E::unary(UnaryOp::Not, std::move(x)); }
inline E forall(std::string v, E coll, E cond) {
  return E::quantifier(Quantifier::ForAll, v, std::move(coll), std::move(cond));
}
inline E exists(std::string v, E coll, E cond) {
  return E::quantifier(Quantifier::Exists, v, std::move(coll), std::move(cond));
}
inline E cast(E operand, std::string target) {
  return E::Cast{Box(std::move(operand)), std::move(target)};
}

// Runs `body` on a thread with a small (256 KiB) stack, as an embedding application might:
// a pass that recursed once per level of a deep tree would overflow it.
inline void on_small_stack(std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

inline Unit unit(std::string_view symbol) { return *UnitRegistry::read()->get_unit(symbol); }

// Two entities (Warehouse, Store), a resource Widget in kg, and two flows Warehouse -> Store
// of 10 and 150 with a few attributes.
struct SmallWorld {
  graph::Graph g;
  model::Entity warehouse{"Warehouse", "acme"};
  model::Entity store{"Store", "acme"};
  model::Resource widget{"Widget", unit("kg"), "acme"};
  model::Flow small;
  model::Flow large;

  SmallWorld() {
    warehouse.set_attribute("capacity", json::Value(std::uint64_t{1}));
    warehouse.set_attribute("active", json::Value(true));
    warehouse.set_attribute("name", json::Value("shadowed"));  // the fixed key wins
    EXPECT_TRUE(g.add_entity(warehouse));
    EXPECT_TRUE(g.add_entity(store));
    widget.set_attribute("grade", json::Value("A"));
    EXPECT_TRUE(g.add_resource(widget));
    small = model::Flow(widget.id, warehouse.id, store.id, support::Decimal::from_int(10));
    small.set_attribute("priority", json::Value("7"));
    small.set_attribute("timestamp", json::Value("2024-01-01T00:00:00Z"));
    large = model::Flow(widget.id, warehouse.id, store.id, support::Decimal::from_int(150));
    large.set_attribute("priority", json::Value("seven"));
    large.set_attribute("timestamp", json::Value("2024-03-01T00:00:00+01:00"));
    EXPECT_TRUE(g.add_flow(small));
    EXPECT_TRUE(g.add_flow(large));
  }
};

}  // namespace tev::policy::testing
