#include "authority/plain_pack.h"

#include "json/plain_record.h"
#include "json/plain_scanner.h"

namespace tev::authority {

// The pack's records are read in one pass through their own member tables; only the
// predicate maps have a one-pass reader of their own, beside their codec.
std::optional<AuthorityPack> read_plain_pack(std::string_view text, std::size_t& consumed) {
  json::PlainScanner s(text);
  AuthorityPack pack;
  if (!json::read_plain(s, pack)) return std::nullopt;
  consumed = s.consumed();
  return pack;
}

}  // namespace tev::authority
