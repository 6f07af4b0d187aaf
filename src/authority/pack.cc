#include "authority/pack.h"

namespace tev::json {

namespace {
Status read_object(const Value& v, Object& out, std::string_view what) {
  const Object* o = v.as_object();
  if (!o) return detail::fail(detail::invalid_type_of(v, what));
  out = *o;
  return {};
}

Status read_object(TextReader& r, Object& out, std::string_view what) {
  RepeatedKeysRefused refused(r);
  if (auto peek = r.skip_ws(); peek && *peek == '{') {
    out.clear();
    return r.parse_object(out);
  }
  auto v = r.parse_value();
  if (!v) return detail::fail(std::move(v.error()));
  Object* o = v->as_object();
  if (!o) return detail::fail(r.fix(detail::invalid_type_of(*v, what)));
  out = std::move(*o);
  return {};
}
}  // namespace

Status Codec<authority::StructuralPredicates>::read(TextReader& r,
                                                    authority::StructuralPredicates& out) {
  return read_object(r, out.predicates, "struct StructuralPredicates");
}

Status Codec<authority::ConditionPredicates>::read(TextReader& r,
                                                   authority::ConditionPredicates& out) {
  return read_object(r, out.conditions, "struct ConditionPredicates");
}

Status Codec<authority::StructuralPredicates>::read(const Value& v,
                                                    authority::StructuralPredicates& out) {
  return read_object(v, out.predicates, "struct StructuralPredicates");
}

Status Codec<authority::ConditionPredicates>::read(const Value& v,
                                                   authority::ConditionPredicates& out) {
  return read_object(v, out.conditions, "struct ConditionPredicates");
}

}  // namespace tev::json

namespace tev::authority {

json::Result<AuthorityPack> AuthorityPack::from_value(const json::Value& value) {
  return json::from_value<AuthorityPack>(value);
}

}  // namespace tev::authority
