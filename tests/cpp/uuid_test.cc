/*
 * Tests identifier generation and parsing: name-based ids from a namespace and a name, random ids,
 * random ids drawn on both sides of a fork, the text forms parse accepts, the exact message for
 * each refused text, and ordering and hashing. ConceptId wraps a Uuid, whose version and bytes the
 * tests read through uuid() and bytes().
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <unordered_set>

#include "concept_id/concept_id.h"
#include "support/uuid.h"

namespace {

using tev::ConceptId;
using tev::support::Uuid;

// Because the two parts are joined before hashing, different pairs can give one id, as the two
// a::b cases show; ids are case-sensitive and repeatable.
TEST(ConceptId, NameBasedIdsMatchVersion5InTheDnsNamespace) {
  // Expected values: Python's uuid.uuid5(uuid.NAMESPACE_DNS, namespace + "::" + name).
  struct Case {
    const char* ns;
    const char* name;
    const char* expected;
  } cases[] = {
      {"default", "Warehouse", "07342664-9f2f-5afc-8222-ce5de9c154bf"},
      {"logistics", "Warehouse", "d842502d-ecbe-570c-93a1-941275af494b"},
      {"default", "warehouse", "b0daca68-003a-550e-9957-3cadb8eabace"},
      {"a::b", "c", "77321d77-964f-5558-b265-562aadd24d91"},
      {"a", "b::c", "77321d77-964f-5558-b265-562aadd24d91"},
      {"hr", "Person:alice", "d2f695fc-455d-5b03-983f-0a22b26f779d"},
      {"default", "Caf\xc3\xa9", "70b71b22-46df-5c35-8df5-60748f522ebe"},
      {"", "", "dca43315-28e1-583a-9100-f955af11740a"},
      {"default", "", "3cef33b1-3b6e-5a22-b15e-7316ac5f3a47"},
      // the digest's padding at and around its block boundaries (55, 56, 63 and 64 bytes
      // hashed), and a text of several blocks
      {"d", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "a75a9f04-34f8-5ce4-879e-568ab753164b"},
      {"d", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "f21376e0-b8e9-534b-8548-c7f73b799869"},
      {"d", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "1c45791c-af6d-58b2-9fab-2f93c16b8a6f"},
      {"d", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "d310b4f1-d073-5a64-84fb-667a7c5508a3"},
      {"ns", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
       "482fc09d-af9f-58e4-8dab-33c373a021fa"},
  };
  for (const auto& c : cases) {
    const ConceptId id = ConceptId::from_concept(c.ns, c.name);
    EXPECT_EQ(id.to_string(), c.expected) << c.ns << "::" << c.name;
    EXPECT_EQ(id, ConceptId::from_concept(c.ns, c.name));
    EXPECT_EQ(id.uuid().version(), 5);
  }
}

// Position 14 of the 36-character text is the version digit, and position 19 opens the variant
// group, which here must be 8, 9, a or b; the set catches any repeat.
TEST(ConceptId, RandomIdsAreVersion4AndDistinct) {
  std::unordered_set<ConceptId> seen;
  for (int i = 0; i < 100; ++i) {
    const ConceptId id = ConceptId::random();
    const std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4');
    EXPECT_TRUE(std::string("89ab").find(text[19]) != std::string::npos) << text;
    EXPECT_TRUE(seen.insert(id).second);
  }
}

// Ids come from a buffer of random bytes; a forked child must not hand out the ones its parent
// already holds in that buffer.
TEST(ConceptId, ForkedChildDrawsOtherRandomIdsThanItsParent) {
  (void)Uuid::v4();  // the parent's buffer is filled before the fork
  // The child writes its four draws to the pipe and leaves through _exit, which skips atexit
  // handlers and does not flush inherited stdio buffers.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Uuid::Bytes drawn[4];
    for (auto& b : drawn) b = Uuid::v4().bytes();
    const bool written = write(pipe_ends[1], drawn, sizeof drawn) == static_cast<ssize_t>(sizeof drawn);
    _exit(written ? 0 : 1);
  }
  // Closing the parent's write end lets read return 0 once the child exits, so the loop ends even
  // if the child wrote too little.
  close(pipe_ends[1]);
  Uuid::Bytes from_child[4];
  std::size_t got = 0;
  while (got < sizeof from_child) {
    const ssize_t n = read(pipe_ends[0], reinterpret_cast<char*>(from_child) + got, sizeof from_child - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Both checks follow waitpid, so the child is reaped even when a check fails.
  ASSERT_EQ(got, sizeof from_child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // None of the parent's next four draws may equal any of the child's four.
  for (int i = 0; i < 4; ++i) {
    const Uuid::Bytes mine = Uuid::v4().bytes();
    for (const auto& theirs : from_child) EXPECT_NE(mine, theirs) << "draw " << i;
  }
}

// Hyphenated in either case, 32 bare hex digits, braced, and after a lower-case urn:uuid: prefix.
TEST(UuidParse, AcceptsTheFourFormsInEitherCase) {
  const ConceptId id = ConceptId::from_concept("default", "Warehouse");
  for (const char* text : {"07342664-9f2f-5afc-8222-ce5de9c154bf", "07342664-9F2F-5AFC-8222-CE5DE9C154BF",
                           "073426649f2f5afc8222ce5de9c154bf", "{07342664-9f2f-5afc-8222-ce5de9c154bf}",
                           "urn:uuid:07342664-9f2f-5afc-8222-ce5de9c154bf"}) {
    const auto parsed = ConceptId::parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, id) << text;
  }
}

// Character positions count from 1 over the whole text, prefix or brace included: the z before the
// closing brace is at 37 and the one after urn:uuid: at 45. An upper-case prefix fails at its
// first letter. Without hyphens only length 32 passes, braces around bare digits count as one
// group, and groups are numbered from 0.
TEST(UuidParse, RefusedTextsGiveTheFixedMessages) {
  const std::string bad_char =
      "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"abc", "invalid length: expected length 32 for simple format, found 3"},
      {"073426649f2f5afc8222ce5de9c154bf0", "invalid length: expected length 32 for simple format, found 33"},
      {"g7342664-9f2f-5afc-8222-ce5de9c154bf", bad_char + "`g` at 1"},
      {"07342664-9f2f-5afc-8222-ce5de9c154bf ", bad_char + "` ` at 37"},
      {"{07342664-9f2f-5afc-8222-ce5de9c154bz}", bad_char + "`z` at 37"},
      {"urn:uuid:07342664-9f2f-5afc-8222-ce5de9c154bz", bad_char + "`z` at 45"},
      {"URN:UUID:07342664-9f2f-5afc-8222-ce5de9c154bf", bad_char + "`U` at 1"},
      {"07342664-9f2f-5afc-8222-ce5de9c154b\xc3\xa9", bad_char + "`\xc3\xa9` at 36"},
      {"07342664-9f2f-5afc-8222", "invalid group count: expected 5, found 4"},
      {"07342664-9f2f-5afc-8222-ce5d-e9c154bf", "invalid group count: expected 5, found 6"},
      {"{073426649f2f5afc8222ce5de9c154bf}", "invalid group count: expected 5, found 1"},
      {"{}", "invalid group count: expected 5, found 1"},
      {"073426649-f2f-5afc-8222-ce5de9c154bf", "invalid group length in group 0: expected 8, found 9"},
      {"07342664-9f2f5-afc-8222-ce5de9c154bf", "invalid group length in group 1: expected 4, found 5"},
      {"07342664-9f2f-5afc-8222-ce5de9c154bf0", "invalid group length in group 4: expected 12, found 13"},
      {"urn:uuid:07342664-9f2f-5afc-8222-ce5de9c154b", "invalid group length in group 4: expected 12, found 11"},
      {"{07342664-9f2f-5afc-8222-ce5de9c154bf0}", "invalid group length in group 4: expected 12, found 13"},
  };
  for (const auto& c : cases) {
    const auto parsed = Uuid::parse(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
}

// Ordering compares bytes from the first, so a leading 01 byte sorts after values differing only
// in the last byte.
TEST(ConceptId, HashAndOrderFollowTheBytes) {
  const ConceptId a = *ConceptId::parse("00000000-0000-0000-0000-000000000001");
  const ConceptId b = *ConceptId::parse("00000000-0000-0000-0000-000000000002");
  const ConceptId c = *ConceptId::parse("01000000-0000-0000-0000-000000000000");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(std::hash<ConceptId>{}(a), std::hash<ConceptId>{}(b));
  EXPECT_EQ(ConceptId().to_string(), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
