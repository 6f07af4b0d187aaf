// Policy JSON evaluated over one small graph, with three-valued and with two-valued logic, and
// its expression normalised; the input also checks the substring search of CONTAINS.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "graph/graph.h"
#include "language/normalize.h"
#include "language/normalize_work.h"
#include "reference/normalize_reference.h"
#include "language/policy.h"
#include "parser/lowering.h"
#include "reference/ast_to_graph.h"
#include "parser/parse_source.h"
#include "policy/policy_evaluation.h"
#include "support/find_text.h"

using namespace tev;

namespace {

// The bound's constant, per node (texts counted in nodes' worth of bytes): the count holds texts'
// bytes and eight per hashed word, so a node costs a few dozen units however it is joined.
constexpr double kWorkPerNodeLog = 64.0;

// Every collection a policy can range over holds something, with quantities in related units,
// an instance with attributes, and a resource whose unit no flow shares.
constexpr std::string_view kModel = R"(@namespace "shop"
entity "Warehouse" in logistics
entity "Factory"
entity "Customer"
resource "Steel" kg
resource "Cash" USD in finance
resource "Crates" units
flow "Steel" from "Warehouse" to "Factory" quantity 250.5
flow "Steel" from "Factory" to "Customer" quantity 12
flow "Cash" from "Customer" to "Factory" quantity 1000
role "Buyer"
role "Seller"
relation "Purchases" subject: "Buyer" predicate: "purchases" object: "Seller" via: flow "Cash"
instance acme of "Customer" {
    name: "Acme Ltd",
    credit_limit: 5000,
}
pattern "Sku" matches "^[A-Z]{3}-[0-9]{4}$"
)";

graph::Graph& fixed_graph() {
  static graph::Graph* graph = [] {
    auto ast = parser::parse_source(kModel);
    if (!ast) fuzz::fail("the fixed model parses", ast.error().message());
    auto built = parser::ast_to_graph(std::move(*ast));
    if (!built) fuzz::fail("the fixed model lowers", built.error().message());
    return new graph::Graph(std::move(*built));
  }();
  return *graph;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view policy_json = fuzz::as_text(data, size);
  graph::Graph& graph = fixed_graph();
  for (bool three_valued : {true, false}) {
    graph.set_evaluation_mode(three_valued);
    auto result = policy::evaluate_policy(graph, policy_json);
    if (!result) continue;
    fuzz::check(result->is_satisfied == (result->is_satisfied_tristate == true),
                "satisfied exactly when the outcome is true");
    fuzz::check(result->violations.size() == (result->is_satisfied ? 0u : 1u),
                "one violation exactly when not satisfied");
  }
  // The expression's canonical form: each pass is bounded by the size of the tree, and the
  // same tree always gives the same form.
  if (auto policy = policy::Policy::from_json(policy_json)) {
    policy::normalizing::reset_work_count();
    const auto first = policy::NormalizedExpression::create(policy->expression);
    // The work the normaliser counts stays within n log n of the tree it was given: a road
    // that costs more than its ledger says shows here on inputs far smaller than a timer needs.
    const double n = static_cast<double>(policy->expression.size(UINT64_MAX)) /
                         static_cast<double>(policy::Expression::kNodeSize) + 2.0;
    fuzz::check(static_cast<double>(policy::normalizing::work_counted().total()) <=
                    kWorkPerNodeLog * n * std::log2(n),
                "the normaliser's work stays within c * size * log2(size)");
    const auto again = policy::NormalizedExpression::create(policy->expression);
    fuzz::check(first == again, "normalising the same expression twice gives the same form");
    fuzz::check(first.to_string() == again.to_string(), "the same canonical text");
    fuzz::check(policy::Expression::equals(first.expression(),
                                          policy::normalize_by_the_rules(policy->expression)),
                "the form the rules give, applied one node at a time");
  }
  // CONTAINS searches in linear time; it must find where the library's search finds, here for
  // a piece of the input within the rest of it.
  if (size > 0) {
    const std::string_view needle = policy_json.substr(data[0] % size, size / 3);
    const std::string_view text = policy_json.substr(1);
    fuzz::check(support::find_text_two_way(text, needle) == text.find(needle),
                "the substring search finds the first occurrence");
  }
  return 0;
}
