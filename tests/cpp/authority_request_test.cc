// Requests and facts read from text, and the request admission checks.

#include <gtest/gtest.h>

#include <string>

#include "authority/fact.h"
#include "authority/request.h"
#include "authority_test_util.h"

namespace tev::authority {
namespace {

using namespace testing;

// The request has only its required members, and its resource has two extra keys. requested_at
// carries a +02:00 offset, so the instant it reads as is 12:00 UTC. Other tests add members to it
// with with_member.
constexpr std::string_view kRequest = R"({
  "request_id": "r1", "actor": {"id": "alice"}, "operation": "read",
  "resource": {"type": "doc", "owner": "bob", "tags": ["a"]},
  "requested_at": "2024-05-01T14:00:00+02:00"
})";

// Splices `,member` in front of the last `}` of the text. The object must already hold at least
// one member, or the result would be `{,...`. For example, `{"a":1}` with `"b":2` gives
// `{"a":1,"b":2}`.
std::string with_member(std::string_view object, std::string_view member) {
  std::string s(object);
  s.insert(s.rfind('}'), std::string(",") + std::string(member));
  return s;
}

// Reduces a read to "ok" or to the error message, so that the outcome of each case can be compared
// as a plain string.
std::string request_result(const std::string& text) {
  auto r = AuthorityRequest::from_json(text);
  return r ? "ok" : r.error().message();
}

// Any optional member that is left out reads as an absent optional, an empty collection or null.
// Resource keys other than id and type go into attributes in document order, so owner comes before
// tags.
TEST(AuthorityRequest, ReadsWithDefaults) {
  auto r = AuthorityRequest::from_json(kRequest);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->actor.id, "alice");
  EXPECT_FALSE(r->actor.role.has_value());
  EXPECT_TRUE(r->actor.groups.empty());
  EXPECT_TRUE(r->context.is_null());
  EXPECT_FALSE(r->correlation_id.has_value());
  EXPECT_TRUE(r->metadata.empty());
  EXPECT_EQ(r->requested_at.to_rfc3339(), "2024-05-01T12:00:00+00:00");
  EXPECT_FALSE(r->resource.id.has_value());
  EXPECT_EQ(r->resource.type, "doc");
  ASSERT_EQ(r->resource.attributes.size(), 2u);
  EXPECT_EQ(r->resource.attributes[0].first, "owner");
  EXPECT_EQ(r->resource.attributes[1].first, "tags");
  EXPECT_EQ(r->resource.attributes[1].second, parsed(R"(["a"])"));
  EXPECT_TRUE(r->validate().has_value());
}

// The duplicate "z" keeps its first position but takes its last value, so attributes come out as
// z=3 then a=2. A null type reads as absent, and the duplicate metadata key keeps 2.0. Inside
// resource, duplicates are allowed only among attributes; a duplicate `id` fails, as ReadFaults
// shows.
TEST(AuthorityRequest, ResourceAndMetadataKeys) {
  auto r = AuthorityRequest::from_json(R"({"request_id":"r","actor":{"id":"a"},"operation":"o",
      "resource":{"z":1,"id":"","a":2,"z":3,"type":null},
      "metadata":{"k":1,"k":2.0},"context":{"x":{"y":true}},"correlation_id":null,
      "requested_at":"2024-05-01T12:00:00Z"})");
  // The message is only streamed when the assertion fails, so error() is read only when there is
  // no value.
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->resource.id, "");
  EXPECT_FALSE(r->resource.type.has_value());
  ASSERT_EQ(r->resource.attributes.size(), 2u);
  EXPECT_EQ(r->resource.attributes[0], (std::pair<std::string, json::Value>{"z", 3}));
  EXPECT_EQ(r->resource.attributes[1], (std::pair<std::string, json::Value>{"a", 2}));
  EXPECT_EQ(r->metadata.at("k"), json::Value(2.0));
  EXPECT_EQ(r->context, parsed(R"({"x":{"y":true}})"));
  EXPECT_FALSE(r->correlation_id.has_value());
  EXPECT_TRUE(r->validate().has_value());  // an empty id counts as present
}

// A missing or duplicated top-level field fails, and so does a null where a map is wanted. A date
// with no time part ends the input early, and a second document after the first is rejected as
// trailing characters.
TEST(AuthorityRequest, ReadFaults) {
  struct Case {
    std::string text;
    std::string expected;  // the message up to its position
  } cases[] = {
      {R"({"request_id":"r","actor":{"id":"a"},"operation":"o","resource":{}})",
       "missing field `requested_at`"},
      {with_member(kRequest, R"("requested_at":"2024-05-01T12:00:00Z")"),
       "duplicate field `requested_at`"},
      {with_member(kRequest, R"("metadata":null)"), "invalid type: null, expected a map"},
      {R"({"request_id":"r","actor":{"id":"a"},"operation":"o","resource":{"id":"x","id":"y"},"requested_at":"2024-05-01T12:00:00Z"})",
       "duplicate field `id`"},
      {R"({"request_id":"r","actor":{"id":"a"},"operation":"o","resource":[],"requested_at":"2024-05-01T12:00:00Z"})",
       "invalid type: sequence, expected struct ResourceRef"},
      {R"({"request_id":"r","actor":{"id":"a"},"operation":"o","resource":{"type":5},"requested_at":"2024-05-01T12:00:00Z"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"request_id":"r","actor":{"id":"a"},"operation":"o","resource":{},"requested_at":"yesterday"})",
       "input contains invalid characters"},
      {R"({"request_id":"r","actor":{"id":"a"},"operation":"o","resource":{},"requested_at":"2024-05-01"})",
       "premature end of input"},
      {R"({"request_id":"r","actor":{"id":"a"},"operation":"o","resource":{},"requested_at":17})",
       "invalid type: integer `17`, expected an RFC 3339 formatted date and time string"},
      {std::string(kRequest) + " {}", "trailing characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string r = request_result(c.text);
    // The expected text must be followed directly by the position suffix, so extra words between
    // the message and its position fail the check.
    EXPECT_TRUE(r.starts_with(c.expected + " at line ")) << r;
  }
  // Whitespace before and after the document is accepted and does not count as trailing
  // characters.
  EXPECT_EQ(request_result(std::string(" \n") + std::string(kRequest) + "\n "), "ok");
}

// validate reports only its first failure, in a fixed order: request_id, then actor.id, then
// operation, then resource. With every field empty, only the request_id message appears. A string
// of one space is not empty and passes.
TEST(AuthorityRequest, AdmissionChecksInOrder) {
  struct Case {
    std::string_view request_id, actor, operation;
    bool has_id, has_type;
    std::string expected;
  } cases[] = {
      {"", "", "", false, false, "[InvalidRequest] request_id is required"},
      {"r", "", "", false, false, "[InvalidRequest] actor.id is required"},
      {"r", "a", "", false, false, "[InvalidRequest] operation is required"},
      {"r", "a", "o", false, false, "[InvalidRequest] resource must include at least id or type"},
      {" ", " ", " ", true, false, "ok"},
      {"r", "a", "o", false, true, "ok"},
  };
  for (const Case& c : cases) {
    AuthorityRequest r;
    r.request_id = c.request_id;
    r.actor.id = c.actor;
    r.operation = c.operation;
    // Presence is whether the optional is set, not what it holds. An empty id or type therefore
    // satisfies the resource check.
    if (c.has_id) r.resource.id = "";
    if (c.has_type) r.resource.type = "";
    auto v = r.validate();
    EXPECT_EQ(v ? "ok" : v.error().message(), c.expected);
  }
}

// The fractional .250 seconds are kept and come back out in to_rfc3339.
constexpr std::string_view kFact =
    R"({"path":"customer.tier","value":"gold","source_class":"system_of_record","source_id":"crm","observed_at":"2024-05-01T12:00:00.250Z"})";

// Pastes its arguments raw between quotes, with no escaping, so a caller can pass a malformed
// class or instant. The value is always "v" and the source_id is always crm.
std::string fact(std::string_view path, std::string_view source_class, std::string_view observed_at) {
  return R"({"path":")" + std::string(path) + R"(","value":"v","source_class":")" +
         std::string(source_class) + R"(","source_id":"crm","observed_at":")" +
         std::string(observed_at) + R"("})";
}

// The input is a JSON array. The first fact has no lineage, so its effective class is its own
// source_class. The second is derived, but its lineage says effective_trust attested, and
// effective_class follows that.
TEST(AuthorityFacts, ReadsTheDocument) {
  std::string doc = "[" + std::string(kFact) + "," +
        R"({"path":"p","value":null,"source_class":"derived","source_id":"t@1","observed_at":"2024-05-01T12:00:00Z","confidence":1,"expires_at":"2024-05-01T13:00:00-01:00","evidence_ref":null,"lineage":{"transform_id":"t","transform_version":"1","transform_hash":"h","input_fact_paths":["a"],"input_source_classes":["attested"],"effective_trust":"attested","trust_upgrade_applied":false}})" +
        "]";
  auto facts = FactEnvelope::from_json(doc);
  ASSERT_TRUE(facts.has_value()) << facts.error().message();
  ASSERT_EQ(facts->size(), 2u);
  const FactEnvelope& a = (*facts)[0];
  EXPECT_EQ(a.observed_at.to_rfc3339(), "2024-05-01T12:00:00.250+00:00");
  EXPECT_FALSE(a.confidence.has_value());
  EXPECT_EQ(a.effective_class(), SourceClass::SystemOfRecord);
  const FactEnvelope& b = (*facts)[1];
  EXPECT_TRUE(b.value.is_null());
  EXPECT_EQ(b.confidence, 1.0);
  // 13:00 at -01:00 normalizes to 14:00 UTC.
  EXPECT_EQ(b.expires_at->to_rfc3339(), "2024-05-01T14:00:00+00:00");
  // a is observed at 12:00:00.250 UTC, which is before b's expiry at 14:00 UTC, even though the
  // two were written with different offsets.
  EXPECT_LT(a.observed_at, *b.expires_at);  // instants compare across offsets
  EXPECT_EQ(b.source_class, SourceClass::Derived);
  EXPECT_EQ(b.effective_class(), SourceClass::Attested);
  // Writing the lineage back to text gives exactly the input member sequence.
  EXPECT_EQ(json::to_text(*b.lineage),
            R"({"transform_id":"t","transform_version":"1","transform_hash":"h","input_fact_paths":["a"],"input_source_classes":["attested"],"effective_trust":"attested","trust_upgrade_applied":false})");

  // An empty array reads as an empty vector, not as an error.
  EXPECT_TRUE(FactEnvelope::from_json(" [] ")->empty());
}

// Documents of the usual shape are read in one pass; a key the record does not declare sends
// the same document down the generic road, and both must give the same facts.
TEST(AuthorityFacts, UsualShapeReadsAsTheGenericRoad) {
  // The key goes in after the first `{` only, so in a document with several facts only the first
  // fact gains it.
  auto both_roads = [](const std::string& doc) {
    std::string detour = doc;
    detour.insert(detour.find('{') + 1, R"("x-extra":0,)");
    auto plain = FactEnvelope::from_json(doc);
    auto generic = FactEnvelope::from_json(detour);
    EXPECT_TRUE(plain.has_value()) << plain.error().message();
    EXPECT_TRUE(generic.has_value()) << generic.error().message();
    if (!plain || !generic) return;
    // Comparing the written text of the whole vector means every field of every fact, including
    // instants and classes, must agree between the two reads.
    EXPECT_EQ(json::to_text(*plain), json::to_text(*generic));
  };
  for (std::string doc : {
           "[" + std::string(kFact) + "]",
           "[" + std::string(kFact) + "," + std::string(kFact) + "]",
           "[" + with_member(kFact, R"("expires_at":"2024-05-01T13:00:00-01:00","evidence_ref":"ev","signature":"s")") + "]",
           "[" + with_member(kFact, R"("expires_at":null,"evidence_ref":null,"signature":null)") + "]",
           std::string(R"( [ { "value" : true , "path" : "a.b", "source_id":"" ,"source_class":"attested",)") +
               "\n\t\"observed_at\":\"2024-05-01T12:00:00+05:30\"} ,{\"path\":\"c\",\"value\":false,"
               R"("source_class":"caller_supplied","source_id":"s","observed_at":"2024-05-01T12:00:00Z"} ])" "\r\n",
           std::string(kFact).replace(std::string(kFact).find("\"gold\""), 6, "null").insert(0, "[") + "]",
           // Forms the one pass leaves to the generic road.
           "[" + with_member(kFact, R"("paths":1,"source_ids":2,"e":3)") + "]",
           std::string(kFact).replace(std::string(kFact).find("\"gold\""), 6, R"([1.5,{"k":"\u00e9"}])").insert(0, "[") + "]",
           std::string(kFact).replace(std::string(kFact).find("customer"), 8, R"(caf\u00e9)").insert(0, "[") + "]",
           // A long path whose escape lies past its first sixteen bytes.
           std::string(kFact).replace(std::string(kFact).find("customer"), 8, R"(customer.segment.region.caf\u00e9)").insert(0, "[") + "]",
           // Instants and classes that change from fact to fact and come back: each fact has
           // its own, however its neighbours read.
           "[" + fact("a", "attested", "2024-05-01T12:00:00Z") + "," +
               fact("b", "attested", "2024-05-01T12:00:00Z") + "," +
               fact("c", "system_of_record", "2024-05-01T12:00:01Z") + "," +
               fact("d", "attested", "2024-05-01T12:00:00+01:00") + "," +
               fact("e", "attested", "2024-05-01T12:00:00Z") + "]",
       }) {
    SCOPED_TRACE(doc);
    both_roads(doc);
  }
}

// Every case must fail. Its message must begin with the expected text and carry a position
// somewhere in it.
TEST(AuthorityFacts, ReadFaults) {
  // A fact that reads well, then `second`.
  auto after_good = [](const std::string& second) {
    // The first fact reads well, so each fault lies in the second element of the array.
    return "[" + fact("a", "attested", "2024-05-01T12:00:00Z") + "," + second + "]";
  };
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(kFact), "invalid type: map, expected a sequence"},
      {"[" + with_member(kFact, R"("confidence":"0.5")") + "]",
       "invalid type: string \"0.5\", expected f64"},
      {R"([{"path":"p","source_class":"derived","source_id":"s","observed_at":"2024-05-01T12:00:00Z"}])",
       "missing field `value`"},
      {"[" + std::string(kFact).replace(std::string(kFact).find("system_of_record"), 16, "Derived") + "]",
       "unknown variant `Derived`"},
      {"[" + std::string(kFact).replace(std::string(kFact).find("\"system_of_record\""), 18, "5") + "]",
       "invalid type: integer `5`, expected string or map"},
      {"[" + std::string(kFact).replace(std::string(kFact).find("\"system_of_record\""), 18, "{}") + "]",
       "invalid value: map, expected map with a single key"},
      {"[" + with_member(kFact, R"("lineage":{"transform_id":"t","transform_version":"1","transform_hash":"h","input_fact_paths":[],"input_source_classes":[],"effective_trust":"derived"})") + "]",
       "missing field `trust_upgrade_applied`"},
      {"[" + std::string(kFact) + ",5]", "invalid type: integer `5`, expected struct FactEnvelope"},
      {"[" + std::string(kFact) + "] x", "trailing characters"},
      // A fault after a neighbour that read well.
      {after_good(fact("b", "attested", "2024-05-01T12:00:00")), "premature end of input"},
      {after_good(fact("b", "attested", "")), "premature end of input"},
      {after_good(fact("b", "attestedd", "2024-05-01T12:00:00Z")), "unknown variant `attestedd`"},
      {after_good(fact("b", "", "2024-05-01T12:00:00Z")), "unknown variant ``"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto facts = FactEnvelope::from_json(c.text);
    ASSERT_FALSE(facts.has_value());
    EXPECT_TRUE(facts.error().message().starts_with(c.expected)) << facts.error().message();
    EXPECT_NE(facts.error().message().find(" at line "), std::string::npos);
  }
}

}  // namespace
}  // namespace tev::authority
