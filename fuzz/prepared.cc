// Generated policies evaluated by the prepared evaluator and by the plain road, with
// three-valued and with two-valued logic: results and errors must be the same. The input is
// the generator's choices, one byte each, so the fuzzer steers the shape of the policy.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "policy/policy_evaluation.h"
#include "reference/plain_evaluation.h"
#include "policy_generator.h"

using namespace tev;

namespace {

// Choices read from the input; past its end every choice is the first, which the generator
// turns into the smallest expressions, so every input gives a finite policy.
struct Choices {
  const std::uint8_t* data;
  std::size_t size;
  unsigned next(unsigned n) {
    if (size == 0) return 0;
    --size;
    return *data++ % n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static graph::Graph graph = policy::testing::generator_world();
  Choices choices{data, size};
  policy::testing::PolicyGenerator<Choices> generator(choices);
  const policy::Policy policy("P", "acme", generator.policy_expression());
  for (bool three_valued : {true, false}) {
    graph.set_evaluation_mode(three_valued);
    const std::string prepared =
        policy::testing::outcome_text(policy::evaluate_policy(graph, policy));
    const std::string plain =
        policy::testing::outcome_text(policy::evaluate_policy_plain(graph, policy));
    fuzz::check(prepared == plain, "the prepared evaluator agrees with the plain road",
                policy.expression.to_string() + "\nprepared: " + prepared + "\nplain: " + plain);
  }
  return 0;
}
