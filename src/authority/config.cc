#include "authority/config.h"

#include "authority/plain_pack.h"

namespace tev::json {

// Read as a pack only when that succeeds: a typed read fails on everything the generic road
// would refuse or read differently (a repeated key, a wrong type, a syntax fault), and the
// element is then read again as a plain value, with the reader's own errors and positions.
// The usual text is read by hand first, which gives the same pack in a fraction of the time.
// A key repeated in any object of the element fails the configuration on every road, as in
// its other records: with the last value kept, a policy could lose a requirement or a
// condition to a second, emptier copy of its key.
Status Codec<authority::PackDocument>::read(TextReader& r, authority::PackDocument& out) {
  RepeatedKeysRefused refused(r);
  std::size_t consumed = 0;
  if (auto pack = authority::read_plain_pack(r.rest(), consumed)) {
    r.consume(consumed);
    out.pack = std::move(*pack);
    out.value = Value();
    return {};
  }
  const TextReader::Mark start = r.mark();
  authority::AuthorityPack pack;
  if (Codec<authority::AuthorityPack>::read(r, pack)) {
    out.pack = std::move(pack);
    out.value = Value();
    return {};
  }
  r.rewind(start);
  out.pack.reset();
  return Codec<Value>::read(r, out.value);
}

}  // namespace tev::json

namespace tev::authority {

FinalDecision UnknownHandlingConfig::default_for(PolicyModality m) const {
  switch (m) {
    case PolicyModality::Permission: return permission.default_;
    case PolicyModality::Prohibition: return prohibition.default_;
    case PolicyModality::Obligation: return obligation.default_;
    case PolicyModality::Override: return override_.default_;
  }
  return permission.default_;
}

json::Result<AuthorityEnvironmentConfig> AuthorityEnvironmentConfig::from_json(
    std::string_view text) {
  return json::from_text<AuthorityEnvironmentConfig>(text);
}

}  // namespace tev::authority
