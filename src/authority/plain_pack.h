#pragma once
// The usual text of an authority pack, read in one pass straight into its records. A
// configuration is mostly its packs, and the record reader spends most of its time on the
// generic maps of applies_to and when and on the many small requirement records.

#include <cstddef>
#include <optional>
#include <string_view>

#include "authority/pack.h"

namespace tev::authority {

// The pack whose JSON object starts `text` (after any whitespace), with `consumed` set to the
// bytes it took; or nullopt when the text is not in the usual form: each key once, all strings
// plain printable ASCII, no number but small non-negative integers where integers belong, no
// confidence given, predicate values scalars or objects of scalars. The usual form reads as it
// would through the pack's record reader; any other text is for that reader to judge.
std::optional<AuthorityPack> read_plain_pack(std::string_view text, std::size_t& consumed);

}  // namespace tev::authority
