// Diagnostic records: their JSON both ways, the code vocabulary, and the two orderings.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "semantic_pack/diagnostics.h"

namespace tev::semantic_pack {
namespace {

SemanticDiagnostic sample() {
  SemanticDiagnostic d;
  d.code = DiagnosticCode::MissingOwner;
  d.severity = DiagnosticSeverity::Warning;
  d.semantic_truth = SemanticTruth::Unknown;
  d.message = "Active concept 'c\"1' missing owner";
  d.source_ref = pack_uri("acme/sales/1.0.0");
  d.pack_ref = PackRef{"acme/sales/1.0.0", "", "", 0};
  return d;
}

constexpr std::string_view kSampleJson =
    R"({"code":"missing_owner","severity":"warning","semantic_truth":"unknown","message":"Active concept 'c\"1' missing owner",)"
    R"("source_ref":{"uri":"tessalvorne://semantic-pack/acme/sales/1.0.0","start_byte":0,"end_byte":0,"start_line":0,"start_col":0,"end_line":0,"end_col":0},)"
    R"("pack_ref":{"pack_id":"acme/sales/1.0.0","pack_content_hash":"","path_or_uri":"","priority":0},"suggestions":[],"recoverability_hint":""})";

std::string read_error(std::string_view text) {
  auto d = json::from_text<SemanticDiagnostic>(text);
  if (d) return "(read)";
  return std::regex_replace(d.error().message(), std::regex(" at line [0-9]+ column [0-9]+$"), "");
}

std::string with(std::string_view from, std::string_view to) {
  std::string s(kSampleJson);
  s.replace(s.find(from), from.size(), to);
  return s;
}

TEST(SemanticPackDiagnostics, WrittenAndReadBack) {
  EXPECT_EQ(sample().serialize(), kSampleJson);
  auto back = json::from_text<SemanticDiagnostic>(kSampleJson);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());

  SemanticDiagnostic d = sample();
  d.code = DiagnosticCode::UnitMismatch;  // vocabulary only, still read and written
  d.suggestions = {{"a", 5}, {"b", 4294967295u}};
  d.recoverability_hint = "Assign an owner";
  const std::string text = d.serialize();
  EXPECT_NE(text.find(R"("suggestions":[{"label":"a","rank":5},{"label":"b","rank":4294967295}])"),
            std::string::npos);
  EXPECT_EQ(*json::from_text<SemanticDiagnostic>(text), d);
}

TEST(SemanticPackDiagnostics, ReadingRules) {
  struct Case {
    std::string text, outcome;
  };
  const Case cases[] = {
      {with(R"("suggestions":[],)", ""), "(read)"},
      {with(R"(,"recoverability_hint":"")", ""), "missing field `recoverability_hint`"},
      {with(R"("code":"missing_owner",)", ""), "missing field `code`"},
      {with(R"("warning")", R"("Error")"),
       "unknown variant `Error`, expected one of `error`, `warning`, `info`, `hint`"},
      {with(R"("unknown","message")", R"("Unknown","message")"),
       "unknown variant `Unknown`, expected one of `valid`, `invalid`, `unknown`"},
      {with(R"("suggestions":[])", R"("suggestions":[{"label":"a","rank":-1}])"),
       "invalid value: integer `-1`, expected u32"},
      {with(R"("suggestions":[])", R"("suggestions":[{"label":"a","rank":4294967296}])"),
       "invalid value: integer `4294967296`, expected u32"},
      {with(R"("suggestions":[])", R"("suggestions":[{"label":"a"}])"), "missing field `rank`"},
      {with(R"("suggestions":[])", R"("suggestions":null)"), "invalid type: null, expected a sequence"},
      {with(R"("code":"missing_owner")", R"("code":"missing_owner","code":"missing_owner")"),
       "duplicate field `code`"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.text), c.outcome) << c.text;
}

TEST(SemanticPackDiagnostics, CodeVocabulary) {
  EXPECT_EQ(kDiagnosticCodeNames.size(), 30u);
  for (std::size_t i = 0; i < kDiagnosticCodeNames.size(); ++i) {
    const auto code = static_cast<DiagnosticCode>(i);
    std::string quoted = "\"";
    quoted.append(name(code)).append("\"");
    auto back = json::from_text<DiagnosticCode>(quoted);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, code);
  }
  EXPECT_EQ(name(DiagnosticCode::UnknownConcept), "unknown_concept");
  EXPECT_EQ(name(DiagnosticCode::PackUnsigned), "pack_unsigned");
  EXPECT_EQ(name(DiagnosticCode::AmbiguousAliasGroup), "ambiguous_alias_group");
  EXPECT_EQ(static_cast<int>(DiagnosticCode::MeaningVersionBaselineMissing), 28);
  EXPECT_EQ(display(SemanticTruth::Valid), "Valid");
  EXPECT_EQ(display(SemanticTruth::Invalid), "Invalid");
  EXPECT_EQ(display(SemanticTruth::Unknown), "Unknown");
  EXPECT_EQ(name(DiagnosticSeverity::Hint), "hint");
}

TEST(SemanticPackDiagnostics, Orderings) {
  auto make = [](std::string uri, std::uint64_t start, DiagnosticCode code, std::string message) {
    SemanticDiagnostic d;
    d.source_ref = SourceRef::at_uri(uri);
    d.source_ref.start_byte = start;
    d.code = code;
    d.message = std::move(message);
    return d;
  };
  std::vector<SemanticDiagnostic> ds = {
      make("b", 0, DiagnosticCode::AliasConflict, "m"),
      make("a", 9, DiagnosticCode::AliasConflict, "m"),
      make("a", 0, DiagnosticCode::MissingOwner, "m"),
      make("a", 0, DiagnosticCode::DuplicateConceptId, "z"),
      make("a", 0, DiagnosticCode::DuplicateConceptId, "y"),
      make("a", 0, DiagnosticCode::UnknownConcept, "m"),  // ordinal 0, sorts by name
  };
  ds.push_back(ds[4]);
  ds.back().severity = DiagnosticSeverity::Hint;  // equal keys: stays after its twin
  std::stable_sort(ds.begin(), ds.end(), SemanticDiagnostic::cmp);
  std::vector<std::string> order;
  for (const auto& d : ds) {
    std::string key = d.source_ref.uri;
    key.append(std::to_string(d.source_ref.start_byte)).append(":").append(name(d.code));
    key.append(":").append(d.message).append(":").append(name(d.severity));
    order.push_back(std::move(key));
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "a0:duplicate_concept_id:y:error", "a0:duplicate_concept_id:y:hint",
                       "a0:duplicate_concept_id:z:error", "a0:missing_owner:m:error",
                       "a0:unknown_concept:m:error", "a9:alias_conflict:m:error",
                       "b0:alias_conflict:m:error"}));

  std::vector<Suggestion> ss = {{"b", 1}, {"c", 5}, {"a", 5}};
  std::stable_sort(ss.begin(), ss.end(), Suggestion::cmp);
  EXPECT_EQ(ss, (std::vector<Suggestion>{{"a", 5}, {"c", 5}, {"b", 1}}));
}

}  // namespace
}  // namespace tev::semantic_pack
