/*
 * Reads the two predicate maps, applies_to and when, in three ways: from a parsed value, from a
 * text reader, and in one pass through the plain scanner. The value and text readers take any
 * object whole and name the struct when given anything else. The plain reader accepts only
 * strings, booleans and null, or objects of those, and fails on anything else so the record reader
 * can judge that text instead.
 */
#include "authority/pack.h"

#include "json/plain_scanner.h"

namespace tev::json {

namespace {
// Copies the object. A non-object fails with an error that names the type found and `what`.
Status read_object(const Value& v, Object& out, std::string_view what) {
  const Object* o = v.as_object();
  if (!o) return detail::fail(detail::invalid_type_of(v, what));
  out = *o;
  return {};
}

Status read_object(TextReader& r, Object& out, std::string_view what) {
  // The guard lives for the whole read, so a key repeated anywhere inside the object is refused.
  RepeatedKeysRefused refused(r);
  // An object is parsed straight into `out`. Anything else is parsed as a whole value only so the
  // error can name its type.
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

// A plain string or a literal.
bool read_plain_scalar(PlainScanner& s, Value& out) {
  if (auto text = s.string()) {
    out = Value(std::string(*text));
    return true;
  }
  if (auto b = s.boolean()) {
    out = Value(*b);
    return true;
  }
  return s.null();  // out is fresh, so already null
}

// Each key once: a repeated one is refused, which the one pass leaves to the record reader to
// report with its position.
template <class Entry>
bool read_plain_object(PlainScanner& s, Object& out, Entry&& entry) {
  // Each member is a string key, a colon, then whatever `entry` reads. try_emplace reports fresh
  // as false on a second copy of a key, which fails the whole list.
  return s.list('{', '}', [&] {
    auto k = s.string();
    if (!k || !s.eat(':')) return false;
    auto [at, fresh] = out.try_emplace(std::string(*k));
    return fresh && entry(at->second);
  });
}

// Predicate values are scalars, or objects of scalars such as {"__neq": v}.
bool read_plain_predicates(PlainScanner& s, Object& out) {
  return read_plain_object(s, out, [&](Value& value) {
    // A value opening with a brace is one level of scalars, such as {"__neq": true}. Deeper
    // nesting or any number fails the plain read.
    if (!s.next_is('{')) return read_plain_scalar(s, value);
    Object o;
    if (!read_plain_object(s, o, [&](Value& v) { return read_plain_scalar(s, v); })) return false;
    value = Value(std::move(o));
    return true;
  });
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

bool Codec<authority::StructuralPredicates>::read_plain(PlainScanner& s,
                                                        authority::StructuralPredicates& out) {
  return read_plain_predicates(s, out.predicates);
}

bool Codec<authority::ConditionPredicates>::read_plain(PlainScanner& s,
                                                       authority::ConditionPredicates& out) {
  return read_plain_predicates(s, out.conditions);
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
