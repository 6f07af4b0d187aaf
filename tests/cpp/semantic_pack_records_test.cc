// Pack, vocabulary and reference records: reading (defaults, optionals, every message form),
// writing (declared order, omissions) and the round trip between them.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "semantic_pack/diagnostics.h"
#include "semantic_pack/pack.h"
#include "semantic_pack/references.h"
#include "semantic_pack/vocabulary.h"
#include "semantic_pack_fixture.h"

namespace tev::semantic_pack {
namespace {

using testing::kFixturePack;
using testing::kFixtureWritten;

// A small valid pack as (key, value) members, so a case can replace or drop one of them.
const std::vector<std::pair<std::string, std::string>> kMinimal = {
    {"schema_version", R"("0.3")"},
    {"pack_id", R"("o/d/1")"},
    {"org_id", R"("o")"},
    {"domain_id", R"("d")"},
    {"pack_version", R"("1")"},
    {"meaning_version", R"("1")"},
    {"meaning_fingerprint", R"("")"},
    {"source_graph_hash", R"("")"},
    {"build_config_hash", R"("")"},
    {"review_manifest_hash", R"("")"},
    {"created_at", R"("yesterday")"},
    {"generator", R"({"name":"g","version":"1"})"},
    {"trust", R"({"approval_state":"candidate","signature_state":"unsigned"})"},
    {"concepts", "[]"},
    {"relations", "[]"},
    {"metrics", "[]"},
    {"dimensions", "[]"},
    {"units", "[]"},
    {"aliases", "[]"},
    {"mapping_rules", "[]"},
    {"compatibility", "{}"},
};

// The minimal pack with `key` given `value` ("" drops the key).
std::string pack_with(const std::string& key = "", const std::string& value = "") {
  std::string out = "{";
  for (const auto& [k, v] : kMinimal) {
    std::string val = k == key ? value : v;
    if (val.empty()) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + k + "\":" + val;
  }
  return out + "}";
}

// Every reading failure ends with its position; the JSON module's own tests pin positions, so
// the tables here compare the message before it.
std::string strip_position(const std::string& message) {
  static const std::regex kSuffix(" at line [0-9]+ column [0-9]+$");
  if (!std::regex_search(message, kSuffix)) return message + " (no position)";
  return std::regex_replace(message, kSuffix, "");
}

std::string read_error(std::string_view text) {
  auto pack = SemanticPack::from_json_str(text);
  if (pack) return "(read)";
  return strip_position(pack.error().message());
}

std::string rewritten(std::string_view text) {
  auto pack = SemanticPack::from_json_str(text);
  if (!pack) return "error: " + pack.error().message();
  return pack->to_json_string();
}

TEST(SemanticPackRecord, FixtureIsWrittenInDeclaredOrderAndReadsBackEqual) {
  auto pack = SemanticPack::from_json_str(kFixturePack);
  ASSERT_TRUE(pack) << pack.error().message();
  EXPECT_EQ(pack->to_json_string(), kFixtureWritten);
  auto again = SemanticPack::from_json_str(pack->to_json_string());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *pack);
  // Collections keep their order as read; only hashing and the build sort.
  EXPECT_EQ(pack->concepts[0].id, "order");
  EXPECT_EQ(pack->relations[0].id, "r2");
}

TEST(SemanticPackRecord, ReadingFailures) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"{}", "missing field `schema_version`"},
      {R"({"created_at":"x","pack_id":"p"})", "missing field `schema_version`"},
      {pack_with("concepts", ""), "missing field `concepts`"},
      {"[]", "invalid length 0, expected struct SemanticPack with 21 elements"},
      {"5", "invalid type: integer `5`, expected struct SemanticPack"},
      {"null", "invalid type: null, expected struct SemanticPack"},
      {pack_with("pack_id", "null"), "invalid type: null, expected a string"},
      {pack_with("concepts", "{}"), "invalid type: map, expected a sequence"},
      {pack_with("trust", R"({"approval_state":"Approved","signature_state":"unsigned"})"),
       "unknown variant `Approved`, expected one of `candidate`, `approved`, `rejected`"},
      {pack_with("trust", R"({"approval_state":1,"signature_state":"unsigned"})"),
       "expected value"},
      {pack_with("trust", R"({"approval_state":"approved"})"),
       "missing field `signature_state`"},
      {pack_with("trust", R"("signed")"),
       "invalid type: string \"signed\", expected struct PackTrust"},
      {pack_with("generator", R"(["tev-core"])"),
       "invalid length 1, expected struct GeneratorInfo with 2 elements"},
      {pack_with("generator", R"(["a","b","c"])"), "trailing characters"},
      {pack_with("compatibility", "[]"),
       "invalid length 1, expected struct CompatibilityInfo with 6 elements"},
      {pack_with("compatibility", R"({"replaces_pack_ids":null})"),
       "invalid type: null, expected a sequence"},
      {pack_with() + " {}", "trailing characters"},
      {pack_with("trust", R"({"approval_state":"candidate","signature_state":"unsigned"},"trust":{})"),
       "duplicate field `trust`"},
      {pack_with("generator", R"({"name":"g","version":"1","name":"h"})"),
       "duplicate field `name`"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(SemanticPackRecord, PositionsAndDeeplyNestedSkippedValues) {
  EXPECT_EQ(SemanticPack::from_json_str("{}").error().message(),
            "missing field `schema_version` at line 1 column 2");
  EXPECT_EQ(SemanticPack::from_json_str("\n 5").error().message(),
            "invalid type: integer `5`, expected struct SemanticPack at line 2 column 2");
  // Values under undeclared keys are only skipped, so their depth is not limited.
  std::string deep = pack_with();
  deep.insert(1, "\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + ",");
  EXPECT_EQ(read_error(deep), "(read)");
}

TEST(SemanticPackRecord, OptionalsDefaultsAndAlternativeForms) {
  struct Case {
    std::string key, value, written;  // `written` is the member as written back
  };
  const Case cases[] = {
      // Absent optional texts and null both come back absent; an empty text stays present.
      {"trust", R"({"signed_by":null,"signature_state":"invalid_signature","approval_state":"rejected"})",
       R"("trust":{"approval_state":"rejected","signature_state":"invalid_signature"})"},
      {"trust", R"({"approval_state":"candidate","signature_state":"signed","signed_by":""})",
       R"("trust":{"approval_state":"candidate","signature_state":"signed","signed_by":""})"},
      {"trust", R"({"approval_state":{"approved":null},"signature_state":"signed"})",
       R"("trust":{"approval_state":"approved","signature_state":"signed"})"},
      {"compatibility", "{}", R"("compatibility":{"tessalvorne_min_version":"","replaces_pack_ids":[]})"},
      {"compatibility", R"(["0.3",null,"",null,null])",
       R"("compatibility":{"tessalvorne_min_version":"0.3","lsp_min_version":"","replaces_pack_ids":[]})"},
      {"compatibility",
       R"({"retired_after":"r","deprecated_after":"d","lsp_min_version":"l","tessalvorne_max_version":"x","comment":{"a":[1]}})",
       R"("compatibility":{"tessalvorne_min_version":"","tessalvorne_max_version":"x","lsp_min_version":"l","deprecated_after":"d","retired_after":"r","replaces_pack_ids":[]})"},
      {"generator", R"(["tev-core","0.3"])", R"("generator":{"name":"tev-core","version":"0.3"})"},
      {"created_at", R"("yester\u0064ay")", R"("created_at":"yesterday")"},
  };
  for (const Case& c : cases) {
    std::string out = rewritten(pack_with(c.key, c.value));
    EXPECT_NE(out.find(c.written), std::string::npos) << c.value << "\n" << out;
  }
}

TEST(SemanticPackRecord, ArbitraryKeyOrderSpacingAndExtraKeysLeaveNoTrace) {
  std::string shuffled = "\n {\"comment\": \"x\",\n";
  for (auto it = kMinimal.rbegin(); it != kMinimal.rend(); ++it)
    shuffled += "  \"" + it->first + "\" : " + it->second + (it + 1 == kMinimal.rend() ? "\n" : ",\n");
  shuffled += "} \n";
  const std::string canonical =
      pack_with("compatibility", R"({"tessalvorne_min_version":"","replaces_pack_ids":[]})");
  EXPECT_EQ(rewritten(shuffled), canonical);
  // Undeclared keys may hold any well-formed JSON; escaped keys match their unescaped text.
  std::string extra = pack_with();
  extra.insert(1, R"("x":{"deep":[null,true,1.5e3,{"k":"v"}]},"\u0070ack_id_":1,)");
  EXPECT_EQ(rewritten(extra), canonical);
}

TEST(SemanticPackRecord, OptionalPackNullMeansNone) {
  auto none = read_optional_pack(" null ");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  auto some = read_optional_pack(pack_with());
  ASSERT_TRUE(some && some->has_value());
  EXPECT_EQ((*some)->pack_id, "o/d/1");
  auto bad = read_optional_pack("{}");
  ASSERT_FALSE(bad);
  EXPECT_EQ(strip_position(bad.error().message()), "missing field `schema_version`");
}

// ---- Vocabulary records ----

template <class T>
std::string vocab_rewritten(std::string_view text) {
  auto v = json::from_text<T>(text);
  if (!v) return "error: " + strip_position(v.error().message());
  return json::to_text(*v);
}

TEST(SemanticPackVocabulary, DefaultsOmissionsAndArrayForms) {
  struct Case {
    std::string got, written;
  };
  const std::string def = R"({"text":"t","definition_hash":"","decision_ref":"r"})";
  const Case cases[] = {
      {vocab_rewritten<ConceptDef>(R"({"id":"c","canonical_name":"C","kind":"external","status":"external_only","definition":)" +
                                   def + R"(,"owner":"o","extra":{"nested":{}}})"),
       R"({"id":"c","canonical_name":"C","kind":"external","status":"external_only","definition":{"text":"t","definition_hash":"","decision_ref":"r"},"owner":"o","source_refs":[],"examples":[],"counterexamples":[],"allowed_predicates":[],"valid_contexts":[]})"},
      {vocab_rewritten<ConceptDef>(R"(["c","C","unit","proposed",["t","h","r"],"o"])"),
       R"({"id":"c","canonical_name":"C","kind":"unit","status":"proposed","definition":{"text":"t","definition_hash":"h","decision_ref":"r"},"owner":"o","source_refs":[],"examples":[],"counterexamples":[],"allowed_predicates":[],"valid_contexts":[]})"},
      {vocab_rewritten<AliasDef>(R"({"alias":"A","normalized_alias":"","target_concept_id":"c","status":"blocked","confidence":null,"decision_ref":"d","source_ref":["u",1,2,3,4,5,6]})"),
       R"({"alias":"A","normalized_alias":"","target_concept_id":"c","status":"blocked","decision_ref":"d","source_ref":{"uri":"u","start_byte":1,"end_byte":2,"start_line":3,"start_col":4,"end_line":5,"end_col":6}})"},
      {vocab_rewritten<RelationDef>(R"({"id":"r","predicate":"p","subject_id":"s","object_id":"o"})"),
       R"({"id":"r","predicate":"p","subject_id":"s","object_id":"o","source_refs":[]})"},
      {vocab_rewritten<RelationDef>(R"({"id":"r","predicate":"p","subject_id":"s","object_id":"o","cardinality":""})"),
       R"({"id":"r","predicate":"p","subject_id":"s","object_id":"o","cardinality":"","source_refs":[]})"},
      {vocab_rewritten<MetricDef>(R"({"id":"m","name":"n"})"), R"({"id":"m","name":"n","source_refs":[]})"},
      {vocab_rewritten<UnitDef>(R"(["kg","kg","mass"])"),
       R"({"id":"kg","symbol":"kg","dimension_id":"mass","source_refs":[]})"},
      {vocab_rewritten<DimensionDef>(R"(["mass","Mass",[]])"), R"({"id":"mass","name":"Mass","source_refs":[]})"},
      {vocab_rewritten<MappingRuleDef>(R"({"id":"m","source_term":"s","target_concept_id":"c","confidence":"high","decision_ref":"d"})"),
       R"({"id":"m","source_term":"s","target_concept_id":"c","confidence":"high","decision_ref":"d"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.written);
}

TEST(SemanticPackVocabulary, ReadingFailures) {
  const std::string def = R"({"text":"t","definition_hash":"","decision_ref":"r"})";
  const std::string concept_head = R"({"id":"c","canonical_name":"C","kind":"entity",)";
  struct Case {
    std::string got, message;
  };
  const Case cases[] = {
      {vocab_rewritten<ConceptDef>(concept_head + R"("status":"Active","definition":)" + def + R"(,"owner":"o"})"),
       "error: unknown variant `Active`, expected one of `active`, `proposed`, `deprecated`, "
       "`rejected`, `external_only`"},
      {vocab_rewritten<ConceptDef>(concept_head + R"("status":" active","definition":)" + def + R"(,"owner":"o"})"),
       "error: unknown variant ` active`, expected one of `active`, `proposed`, `deprecated`, "
       "`rejected`, `external_only`"},
      {vocab_rewritten<ConceptDef>(R"({"id":"c","canonical_name":"C","status":"active","definition":)" + def + "}"),
       "error: missing field `kind`"},
      {vocab_rewritten<ConceptDef>(concept_head + R"("status":"active","definition":)" + def +
                                   R"(,"owner":"o","examples":null})"),
       "error: invalid type: null, expected a sequence"},
      {vocab_rewritten<ConceptDef>(concept_head + R"("status":"active","definition":"t","owner":"o"})"),
       "error: invalid type: string \"t\", expected struct ConceptDefinition"},
      {vocab_rewritten<AliasDef>(R"({"alias":"A","normalized_alias":"a","target_concept_id":"c","status":"approved","confidence":0.9,"decision_ref":"d","source_ref":["u",0,0,0,0,0,0]})"),
       "error: invalid type: floating point `0.9`, expected a string"},
      {vocab_rewritten<AliasDef>(R"({"alias":"A","normalized_alias":"a","target_concept_id":"c","status":"approved","decision_ref":"d"})"),
       "error: missing field `source_ref`"},
      {vocab_rewritten<AliasDef>(R"({"alias":"A","normalized_alias":"a","target_concept_id":"c","status":"approved","decision_ref":"d","source_ref":[["u",0,0,0,0,0,0]]})"),
       "error: invalid type: sequence, expected a string"},
      {vocab_rewritten<UnitDef>(R"(["kg","kg"])"),
       "error: invalid length 2, expected struct UnitDef with 4 elements"},
      {vocab_rewritten<MetricDef>(R"(["m","n"])"),
       "error: invalid length 2, expected struct MetricDef with 5 elements"},
      {vocab_rewritten<DimensionDef>(R"(["d","D",[],1])"), "error: trailing characters"},
      {vocab_rewritten<MappingRuleDef>(R"({"id":"m","id":"n"})"), "error: duplicate field `id`"},
      {vocab_rewritten<AliasDef>(R"({"alias":"A","normalized_alias":"a","target_concept_id":"c","status":5})"),
       "error: expected value"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.message);
}

TEST(SemanticPackVocabulary, EnumerationNamesInOrdinalOrder) {
  EXPECT_EQ(name(ConceptKind::External), "external");
  EXPECT_EQ(name(ConceptStatus::ExternalOnly), "external_only");
  EXPECT_EQ(to_text(ConceptStatus::Proposed), "proposed");
  EXPECT_EQ(name(AliasStatus::Blocked), "blocked");
  EXPECT_EQ(name(ApprovalState::Rejected), "rejected");
  EXPECT_EQ(name(SignatureState::InvalidSignature), "invalid_signature");
}

// ---- References ----

TEST(SemanticPackReferences, SourceRefPackRefAndPackSetRef) {
  EXPECT_EQ(SourceRef::at_uri("file:///x").serialize(),
            R"({"uri":"file:///x","start_byte":0,"end_byte":0,"start_line":0,"start_col":0,"end_line":0,"end_col":0})");
  EXPECT_EQ(pack_uri("org1/sales/2.0.0"), SourceRef::at_uri("tessalvorne://semantic-pack/org1/sales/2.0.0"));
  EXPECT_EQ(pack_uri("").uri, "tessalvorne://semantic-pack/");
  EXPECT_EQ(serialize_source_ref_field(SourceRef::at_uri("u")),
            R"("source_ref":{"uri":"u","start_byte":0,"end_byte":0,"start_line":0,"start_col":0,"end_line":0,"end_col":0})");
  EXPECT_EQ(json::to_string(serialize_source_ref_value(SourceRef{"u", 1, 2, 3, 4, 5, 6})),
            R"({"end_byte":2,"end_col":6,"end_line":5,"start_byte":1,"start_col":4,"start_line":3,"uri":"u"})");

  struct Case {
    std::string got, expected;
  };
  const Case cases[] = {
      {vocab_rewritten<SourceRef>(R"({"uri":"u","start_byte":4294967296,"end_byte":18446744073709551615,"start_line":4294967295,"start_col":0,"end_line":0,"end_col":0})"),
       R"({"uri":"u","start_byte":4294967296,"end_byte":18446744073709551615,"start_line":4294967295,"start_col":0,"end_line":0,"end_col":0})"},
      {vocab_rewritten<SourceRef>(R"({"uri":"u","end_byte":0,"start_line":0,"start_col":0,"end_line":0,"end_col":0})"),
       "error: missing field `start_byte`"},
      {vocab_rewritten<SourceRef>(R"({"uri":"u","start_byte":0,"end_byte":0,"start_line":4294967296,"start_col":0,"end_line":0,"end_col":0})"),
       "error: invalid value: integer `4294967296`, expected u32"},
      {vocab_rewritten<SourceRef>(R"({"uri":"u","start_byte":-1})"),
       "error: invalid value: integer `-1`, expected u64"},
      {vocab_rewritten<SourceRef>(R"({"uri":"u","start_byte":1.5})"),
       "error: invalid type: floating point `1.5`, expected u64"},
      {vocab_rewritten<SourceRef>(R"(["u",0,0,0,0,0])"),
       "error: invalid length 6, expected struct SourceRef with 7 elements"},
      {vocab_rewritten<PackRef>(R"({"pack_id":"p","pack_content_hash":"","path_or_uri":"","priority":-1})"),
       R"({"pack_id":"p","pack_content_hash":"","path_or_uri":"","priority":-1})"},
      {vocab_rewritten<PackRef>(R"({"pack_id":"p","pack_content_hash":"","path_or_uri":"","priority":2147483648})"),
       "error: invalid value: integer `2147483648`, expected i32"},
      {vocab_rewritten<PackRef>("7"), "error: invalid type: integer `7`, expected struct PackRef"},
      {vocab_rewritten<PackSetRef>(R"({"merged_pack_hash":"h","pack_refs":[]})"),
       R"({"merged_pack_hash":"h","pack_refs":[]})"},
      {vocab_rewritten<PackSetRef>(R"({"merged_pack_hash":"h","pack_refs":{"pack_id":"p","pack_content_hash":"","path_or_uri":"","priority":0}})"),
       "error: invalid type: map, expected a sequence"},
      {vocab_rewritten<PackSetRef>(R"(["h"])"),
       "error: invalid length 1, expected struct PackSetRef with 2 elements"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

}  // namespace
}  // namespace tev::semantic_pack
