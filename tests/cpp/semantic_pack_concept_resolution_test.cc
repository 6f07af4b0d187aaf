// Concept resolution: candidate gathering, the decision table with its precedence, the answer's
// JSON and the reading failures of the text entry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "semantic_pack/concept_resolution.h"
#include "semantic_pack_fixture.h"

namespace tev::semantic_pack {
namespace {

using S = ConceptStatus;
using A = AliasStatus;

// Builds a concept with only its id, canonical name and status set; the status defaults to Active,
// so most cases pass just the two strings and state a status only where it is what they test.
ConceptDef concept_def(std::string id, std::string name, S status = S::Active) {
  ConceptDef c;
  c.id = std::move(id);
  c.canonical_name = std::move(name);
  c.status = status;
  return c;
}

AliasDef alias_def(std::string key, std::string target, A status) {
  AliasDef a;
  // Copies rather than moves, because the next line moves `key`. The stored lookup key is
  // therefore exactly the given string, never normalised here; the "stored alias key is not
  // recomputed" case relies on that.
  a.alias = key;
  a.normalized_alias = std::move(key);
  a.target_concept_id = std::move(target);
  a.status = status;
  return a;
}

// Builds a mapping rule from a source term and a target id only; the "mapping rule by its term's
// key" case gives two terms that differ only in case and spacing.
MappingRuleDef rule(std::string term, std::string target) {
  MappingRuleDef m;
  m.source_term = std::move(term);
  m.target_concept_id = std::move(target);
  return m;
}

// Aliases and rules default to empty, so concept-only packs need a single argument.
SemanticPack pack(std::vector<ConceptDef> concepts, std::vector<AliasDef> aliases = {},
                  std::vector<MappingRuleDef> rules = {}) {
  SemanticPack p;
  p.concepts = std::move(concepts);
  p.aliases = std::move(aliases);
  p.mapping_rules = std::move(rules);
  return p;
}

// Each case pins the whole JSON answer by string equality, so key order, `null` versus empty
// values and the escaping of the message are all part of what is checked.
TEST(SemanticPackResolver, DecisionTable) {
  // A single active concept, copied into each of the first three cases: canonical name, exact id
  // and upper-cased id.
  const SemanticPack order = pack({concept_def("order-1", "Purchase Order")});
  struct Case {
    const char* what;
    SemanticPack pack;
    std::string text;
    std::string answer;
  };
  // Worked examples: "  PURCHASE   order " reaches "Purchase Order" with outer spaces dropped,
  // inner runs collapsed and case folded. "ORDER-1" reaches id "order-1", but "Order-1" misses id
  // "Order-1", so ids are compared to the text's key as stored. A rejected name outranks both a
  // blocked alias and a name clash. Ambiguous suggestions keep pack order (b before a), each
  // ranked 5. The empty text matches the all-space name.
  const std::vector<Case> cases = {
      {"canonical name", order, "  PURCHASE   order ",
       R"({"diagnostic_code":null,"message":"","resolved_concept_id":"order-1","semantic_truth":"Valid","suggestions":[]})"},
      {"id", order, "order-1",
       R"({"diagnostic_code":null,"message":"","resolved_concept_id":"order-1","semantic_truth":"Valid","suggestions":[]})"},
      {"id through the text's lookup key", order, "ORDER-1",
       R"({"diagnostic_code":null,"message":"","resolved_concept_id":"order-1","semantic_truth":"Valid","suggestions":[]})"},
      {"an id is never normalised", pack({concept_def("Order-1", "X")}), "Order-1",
       R"({"diagnostic_code":"unknown_concept","message":"Unknown concept: 'Order-1'","resolved_concept_id":null,"semantic_truth":"Unknown","suggestions":[]})"},
      {"approved alias", pack({concept_def("o", "Order")}, {alias_def("po", "o", A::Approved)}), "PO",
       R"({"diagnostic_code":null,"message":"","resolved_concept_id":"o","semantic_truth":"Valid","suggestions":[]})"},
      {"the stored alias key is not recomputed",
       pack({concept_def("o", "Order")}, {alias_def("P O", "o", A::Approved)}), "p o",
       R"({"diagnostic_code":"unknown_concept","message":"Unknown concept: 'p o'","resolved_concept_id":null,"semantic_truth":"Unknown","suggestions":[]})"},
      {"deprecated alias", pack({concept_def("o", "Order")}, {alias_def("po", "o", A::Deprecated)}), "PO",
       R"({"diagnostic_code":"deprecated_concept","message":"Deprecated concept: 'PO'","resolved_concept_id":"o","semantic_truth":"Valid","suggestions":[]})"},
      {"deprecated alias to a missing target still marks the answer",
       pack({concept_def("o", "PO")}, {alias_def("po", "gone", A::Deprecated)}), "PO",
       R"({"diagnostic_code":"deprecated_concept","message":"Deprecated concept: 'PO'","resolved_concept_id":"o","semantic_truth":"Valid","suggestions":[]})"},
      {"blocked alias", pack({concept_def("o", "Order")}, {alias_def("po", "o", A::Blocked)}), "PO",
       R"({"diagnostic_code":"alias_conflict","message":"Blocked alias: 'PO'","resolved_concept_id":null,"semantic_truth":"Invalid","suggestions":[]})"},
      {"blocked alias without a target and nothing else",
       pack({concept_def("o", "Order")}, {alias_def("po", "gone", A::Blocked)}), "PO",
       R"({"diagnostic_code":"unknown_concept","message":"Unknown concept: 'PO'","resolved_concept_id":null,"semantic_truth":"Unknown","suggestions":[]})"},
      {"rejected wins over ambiguity and blocked aliases",
       pack({concept_def("a", "Thing"), concept_def("b", "thing", S::Rejected)}, {alias_def("thing", "a", A::Blocked)}), "Thing",
       R"({"diagnostic_code":"rejected_concept","message":"Rejected concept: 'Thing'","resolved_concept_id":null,"semantic_truth":"Invalid","suggestions":[]})"},
      {"ambiguous aliases",
       pack({concept_def("a", "A"), concept_def("b", "B")}, {alias_def("x", "a", A::Ambiguous), alias_def("x", "b", A::Ambiguous)}), "X",
       R"({"diagnostic_code":"ambiguous_alias","message":"Ambiguous alias 'X' targets multiple concepts: a, b","resolved_concept_id":null,"semantic_truth":"Unknown","suggestions":[{"label":"a","rank":5},{"label":"b","rank":5}]})"},
      {"one approved among the aliases",
       pack({concept_def("a", "A"), concept_def("b", "B")}, {alias_def("x", "a", A::Ambiguous), alias_def("x", "b", A::Approved)}), "X",
       R"({"diagnostic_code":"ambiguous_concept","message":"Ambiguous concept 'X' resolves to: a, b","resolved_concept_id":null,"semantic_truth":"Unknown","suggestions":[{"label":"a","rank":5},{"label":"b","rank":5}]})"},
      {"two concepts sharing a name",
       pack({concept_def("b", "Same"), concept_def("a", "same")}), "same",
       R"({"diagnostic_code":"ambiguous_concept","message":"Ambiguous concept 'same' resolves to: b, a","resolved_concept_id":null,"semantic_truth":"Unknown","suggestions":[{"label":"b","rank":5},{"label":"a","rank":5}]})"},
      {"two concepts sharing an id are one",
       pack({concept_def("dup", "X"), concept_def("dup", "Y", S::Proposed)}), "dup",
       R"({"diagnostic_code":null,"message":"","resolved_concept_id":"dup","semantic_truth":"Valid","suggestions":[]})"},
      {"an alias reaches the first concept of its target id",
       pack({concept_def("dup", "X", S::Deprecated), concept_def("dup", "Y")}, {alias_def("z", "dup", A::Approved)}), "Z",
       R"({"diagnostic_code":"deprecated_concept","message":"Deprecated concept: 'Z'","resolved_concept_id":"dup","semantic_truth":"Valid","suggestions":[]})"},
      {"proposed", pack({concept_def("p", "Pending", S::Proposed)}), "pending",
       R"({"diagnostic_code":"proposed_concept","message":"Proposed concept: 'pending'","resolved_concept_id":"p","semantic_truth":"Unknown","suggestions":[]})"},
      {"deprecated concept", pack({concept_def("d", "Old", S::Deprecated)}), "old",
       R"({"diagnostic_code":"deprecated_concept","message":"Deprecated concept: 'old'","resolved_concept_id":"d","semantic_truth":"Valid","suggestions":[]})"},
      {"external_only resolves like active", pack({concept_def("e", "Ext", S::ExternalOnly)}), "EXT",
       R"({"diagnostic_code":null,"message":"","resolved_concept_id":"e","semantic_truth":"Valid","suggestions":[]})"},
      {"mapping rule by its term's key", pack({concept_def("o", "Order")}, {}, {rule("Sales  Order", "o"), rule("sales order", "gone")}), "SALES ORDER",
       R"({"diagnostic_code":null,"message":"","resolved_concept_id":"o","semantic_truth":"Valid","suggestions":[]})"},
      {"the empty text has the empty key", pack({concept_def("x", "  ")}), "",
       R"({"diagnostic_code":null,"message":"","resolved_concept_id":"x","semantic_truth":"Valid","suggestions":[]})"},
      {"the raw text is reported unchanged, escaped only by JSON", pack({}), " \"q\"\n",
       R"({"diagnostic_code":"unknown_concept","message":"Unknown concept: ' \"q\"\n'","resolved_concept_id":null,"semantic_truth":"Unknown","suggestions":[]})"},
  };
  // `what` is streamed into the failure message so a failing row can be named. EXPECT rather than
  // ASSERT lets every row run even after one fails.
  for (const Case& c : cases) EXPECT_EQ(resolve(c.pack, c.text).to_json(), c.answer) << c.what;
}

// `resolve_concept` takes the text, the pack as JSON and the options as JSON. It returns either
// the answer's JSON string or an error carrying a message.
TEST(SemanticPackResolver, TextEntry) {
  const std::string fixture(testing::kFixturePack);
  auto plain = resolve_concept("purchase order", fixture, "{}");
  // Stops the test before `*plain` is read if the call failed.
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain,
            R"({"diagnostic_code":null,"message":"","resolved_concept_id":"order","semantic_truth":"Valid","suggestions":[]})");
  // No option changes the answer.
  EXPECT_EQ(*resolve_concept("purchase order", fixture,
                             R"({"mode":"strict","unknown_concept_policy":"error","deprecated_policy":"error_always"})"),
            *plain);
  // The fixture's mapping rule, and its two "po" aliases (one of them deprecated).
  EXPECT_NE(resolve_concept("salesorder", fixture, "{}")->find(R"("resolved_concept_id":"order")"), std::string::npos);
  // A substring check pins only the diagnostic code, not the full answer for this input.
  EXPECT_NE(resolve_concept("po", fixture, "{}")->find("deprecated_concept"), std::string::npos);

  // `prefix` is the expected start of the error message; the text to resolve is always "x".
  struct Bad {
    std::string pack, options, prefix;
  };
  // Options that are not JSON, options of the wrong JSON type and an enum variant in the wrong
  // case each give their own message. The last row has both inputs malformed, yet the message
  // begins "Invalid pack JSON: ", so the pack's failure is the one reported. Its prefix stops
  // there, leaving the parser's details unpinned.
  const std::vector<Bad> bad = {
      {fixture, "not json", "Invalid options JSON: expected ident at line 1 column 2"},
      {fixture, "5", "Invalid options JSON: invalid type: integer `5`, expected struct ValidationOptions"},
      {fixture, R"({"mode":"Strict"})", "Invalid options JSON: unknown variant `Strict`, expected one of `off`, `warn`, `strict`"},
      {"{", "not json", "Invalid pack JSON: "},
  };
  for (const Bad& b : bad) {
    auto r = resolve_concept("x", b.pack, b.options);
    // Stops the loop before `r.error()` would be called on a success. The options string
    // identifies the row.
    ASSERT_FALSE(r) << b.options;
    // Only the leading characters are compared. A message shorter than the prefix comes back whole
    // from `substr` and then fails the comparison.
    EXPECT_EQ(r.error().message().substr(0, b.prefix.size()), b.prefix);
  }
  // An unrecognised option key is accepted, unlike a wrong type or an unknown variant, so reading
  // the options does not reject extra fields.
  EXPECT_TRUE(resolve_concept("x", fixture, R"({"verbose":true})"));
}

}  // namespace
}  // namespace tev::semantic_pack
