// The grammar as PEGTL rule types, one per grammar rule and named like it, with our own
// combinators for implicit skipping and a control class that builds the tree and keeps the
// failure report. Everything PEGTL-specific stays in this translation unit.
#include "parser/grammar.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <utility>

#include <tao/pegtl.hpp>

#include "parser/char_class.h"

namespace tev::parser {

namespace {

namespace pegtl = tao::pegtl;

using Input = pegtl::memory_input<pegtl::tracking_mode::lazy, pegtl::eol::lf_crlf, const char*>;

// Thrown when rules nest deeper than DslParser::kMaxDepth; caught at the parse entry.
struct CallLimitReached {};
// Thrown when the tree would need more nodes than its 32-bit indices can count.
struct TooLarge {};

// Upper bound for both the input length (checked in parse and parse_program) and the node index
// (checked before each push). Every offset and every `next` index then fits the 32-bit record
// fields: a push only happens at an index below this, so the size after it is at most UINT32_MAX -
// 1.
constexpr std::size_t kMaxOffset = UINT32_MAX - 1;

// The growing pre-order node list. Pushing happens on every rule attempt (most attempts fail
// and are popped again), so it must be a store and an increment; the storage is left
// uninitialised so that untouched capacity costs nothing.
class NodeStack {
 public:
  // The capacity must be non-zero, because grow doubles it; the callers here pass at least 64.
  explicit NodeStack(std::size_t capacity)
      : data_(new detail::NodeRecord[capacity]), capacity_(capacity) {}

  // The size is also the index the next push fills, so callers save it and later hand it to
  // truncate to undo everything pushed since.
  std::size_t size() const { return size_; }
  // Not bounds-checked: the index must be below size(), or it reads records left over from earlier
  // attempts.
  detail::NodeRecord& operator[](std::size_t i) { return data_[i]; }
  // Field by field: building a temporary record and copying it stalls on store forwarding.
  [[gnu::always_inline]] void push(std::uint32_t start, Rule rule) {
    // Doubling on a full stack keeps pushes amortised constant; the rare growth path stays out of
    // line.
    if (size_ == capacity_) grow();
    detail::NodeRecord& record = data_[size_++];
    record.start = start;
    // The end and `next` fields are placeholders until the rule succeeds and match_rule overwrites
    // them. A failed rule's record is truncated away and never read.
    record.end = start;
    record.next = 0;
    record.rule = rule;
  }
  // Only shrinks the logical size. The records above it keep their stale contents until later
  // pushes overwrite them.
  void truncate(std::size_t size) { size_ = size; }
  // Hands the array to the caller. data_ is left null afterwards, so no further push may happen.
  std::unique_ptr<detail::NodeRecord[]> release() { return std::move(data_); }

 private:
  [[gnu::noinline]] void grow() {
    // For example, 4096 records become 8192. The old block is freed when `data_` is reassigned
    // below.
    const std::size_t capacity = capacity_ * 2;
    std::unique_ptr<detail::NodeRecord[]> data(new detail::NodeRecord[capacity]);
    // Copies only the records in use, byte for byte; capacity beyond size_ is never read.
    std::memcpy(data.get(), data_.get(), size_ * sizeof(detail::NodeRecord));
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<detail::NodeRecord[]> data_;
  std::size_t capacity_;
  std::size_t size_ = 0;
};

// Per-parse state passed to every match call. It holds the text start for offsets, the node stack,
// the furthest-failure report lists and the counters that switch node making and reporting off.
struct State {
  State(const char* text_begin, std::size_t capacity) : begin(text_begin), nodes(capacity) {}

  // The byte offset of the input's current position from the start of the text; node start and end
  // fields store these values.
  std::size_t offset(const Input& in) const {
    return static_cast<std::size_t>(in.current() - begin);
  }
  // The number of reports held at pos, or 0 when pos is not the position the lists currently
  // belong to.
  std::size_t attempts_at(std::size_t pos) const {
    return pos == attempt_pos ? pos_attempts.size() + neg_attempts.size() : 0;
  }

  // One report of the failure-report algorithm: `rule` began at `pos`, the lists held
  // `pos_index`/`neg_index` entries at `pos` when it began, and `prev` reports in all.
  void track(Rule rule, std::size_t pos, std::size_t pos_index, std::size_t neg_index,
             std::size_t prev) {
    // Compares the reports at pos now with `prev`, the count taken when the rule began. The
    // difference is the number of reports its inner rules added.
    const std::size_t curr = attempts_at(pos);
    // Exactly one new inner report is kept instead of this rule's own. For example, if
    // comparison_expr fails right after additive_expr reported, only additive_expr is listed.
    if (curr > prev && curr - prev == 1) return;  // the one inner report stands for it
    // At the current furthest position, the reports added by inner rules (none, or two or more)
    // are dropped back to the snapshot and replaced by this one rule.
    if (pos == attempt_pos) {
      pos_attempts.resize(pos_index);
      neg_attempts.resize(neg_index);
    } else if (pos > attempt_pos) {
      pos_attempts.clear();
      neg_attempts.clear();
      attempt_pos = pos;
    } else {
      return;
    }
    (negative ? neg_attempts : pos_attempts).push_back(rule);
  }

  // The start of the text; offsets are measured from here.
  const char* begin;
  NodeStack nodes;
  // The furthest byte offset at which a report was taken. run_rule reports it as the failure
  // position.
  std::size_t attempt_pos = 0;
  // Rules expected at attempt_pos; they become ParseFailure::expected after sorting and
  // deduplication.
  std::vector<Rule> pos_attempts;
  // Rules found where they must not be, at attempt_pos; they become ParseFailure::unexpected.
  std::vector<Rule> neg_attempts;
  bool negative = false;       // inside an odd number of negative look-aheads
  unsigned lookahead = 0;      // look-aheads make no nodes
  unsigned atomic = 0;         // rules inside atomic rules make no nodes and no reports
  // The number of reportable rules currently open, not counting those inside atomic rules. Checked
  // against DslParser::kMaxDepth.
  std::size_t depth = 0;
  ProgramSink* sink = nullptr;  // set: top-level parts go there as they are matched
};

// ---------------------------------------------------------------------------------------
// Rule definitions and the control class.

enum class Kind { normal, atomic };

// A reportable grammar rule: makes a node and takes part in failure reports (unless run
// inside an atomic rule or a look-ahead).
template <Rule R, Kind K, typename Body>
struct Def {
  // Must equal this type's position in AllRules; the static_assert on the table enforces it.
  static constexpr Rule id = R;
  // An atomic rule's inner grammar rules make no nodes and no reports; only the atomic rule itself
  // shows up.
  static constexpr Kind kind = K;
  using body = Body;
};

// Separates grammar rules (Def types) from PEGTL primitives and local combinators. Only the former
// go through match_rule's bookkeeping.
template <typename T>
concept GrammarRule = requires {
  { T::id } -> std::convertible_to<Rule>;
  typename T::body;
};

// The control class for every rule in the parse. It intercepts matching of grammar rules to build
// the pre-order node list, enforce the depth limit and feed the failure-report lists.
template <typename R>
struct Control : pegtl::normal<R> {
  static constexpr bool enable = false;

  template <pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action,
            template <typename...> class Ctl, typename ParseInput>
  static bool match(ParseInput& in, State& st) {
    // Chosen at compile time: grammar rules get the full bookkeeping, while other rules run their
    // own match directly.
    if constexpr (GrammarRule<R>) {
      return match_rule<A, M, Action, Ctl>(in, st);
    } else {
      // Runs the rule without PEGTL's start, success and failure hooks; combinators and primitives
      // need none of them.
      return pegtl::internal::match_no_control<R, A, M, Action, Ctl>(in, st);
    }
  }

  // Matches a Def rule's body. Around it, the rule pushes its node before the body (so its
  // children follow it in pre-order), snapshots the report lists, counts depth, then on success
  // completes the node, or on failure drops it and adds a report.
  template <pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action,
            template <typename...> class Ctl, typename ParseInput>
  static bool match_rule(ParseInput& in, State& st) {
    using Body = typename R::body;
    // Inside an atomic rule, nested grammar rules are transparent: no depth count, node or report,
    // just their body.
    if (st.atomic != 0) {
      return Ctl<Body>::template match<A, M, Action, Ctl>(in, st);
    }
    // The exception unwinds the whole parse, so depth is left inconsistent but never used again.
    if (++st.depth > DslParser::kMaxDepth) throw CallLimitReached{};

    const std::size_t pos = st.offset(in);
    // Rules run inside a look-ahead must leave no nodes, because the look-ahead consumes nothing.
    const bool make_node = st.lookahead == 0;
    const std::size_t node_index = st.nodes.size();
    if (make_node) {
      // Checked before the push so that this index, and the `next` value computed later, fit in 32
      // bits.
      if (node_index >= kMaxOffset) throw TooLarge{};
      st.nodes.push(static_cast<std::uint32_t>(pos), R::id);
    }
    std::size_t pos_index = 0;
    std::size_t neg_index = 0;
    // The snapshot only matters if the lists already belong to pos. If they belong elsewhere and
    // later move to pos, they are cleared at that moment, so index 0 is the right point to cut
    // back to.
    if (pos == st.attempt_pos) {
      pos_index = st.pos_attempts.size();
      neg_index = st.neg_attempts.size();
    }
    // Taken before the body runs; track compares it with the count afterwards to see how many
    // reports the inner rules added.
    const std::size_t prev = st.attempts_at(pos);

    bool ok;
    if constexpr (R::kind == Kind::atomic) {
      ++st.atomic;
      ok = Ctl<Body>::template match<A, M, Action, Ctl>(in, st);
      --st.atomic;
    } else {
      ok = Ctl<Body>::template match<A, M, Action, Ctl>(in, st);
    }
    // Decremented before the sink check below, so a depth of 1 there means only the outermost
    // `program` rule is still open.
    --st.depth;

    if (ok) {
      // Under negation, a match is what gets reported: it is the thing that must not be there.
      if (st.negative) st.track(R::id, pos, pos_index, neg_index, prev);
      if (make_node) {
        detail::NodeRecord& node = st.nodes[node_index];
        // `end` becomes the byte offset after the match. `next` becomes the index just past this
        // node's descendants, so a reader can jump to the next sibling.
        node.end = static_cast<std::uint32_t>(st.offset(in));
        node.next = static_cast<std::uint32_t>(st.nodes.size());
        if constexpr (R::id == Rule::declaration || R::id == Rule::file_header) {
          // depth 1: a direct child of `program`, which no later failure can take back
          // short of failing the whole parse.
          if (st.sink != nullptr && st.depth == 1) {
            // Passes the finished top-level part at node_index. The `program` record at index 0 is
            // the base it is reached from.
            st.sink->top_level(detail::NodeAccess::node(&st.nodes[0], st.begin, node_index));
            // The records from node_index on are then reused by later pushes, so the stack stays
            // about one top-level part deep instead of holding the whole program.
            st.nodes.truncate(node_index);
          }
        }
      }
    } else {
      // Outside negation, a failure is reported as an expected rule at pos.
      if (!st.negative) st.track(R::id, pos, pos_index, neg_index, prev);
      // Drops this node along with anything its body left behind.
      if (make_node) st.nodes.truncate(node_index);
    }
    return ok;
  }
};

// ---------------------------------------------------------------------------------------
// Primitives.

// WHITESPACE* (COMMENT WHITESPACE*)*, in one loop.
struct Skip {
  // Skipping always succeeds, possibly consuming nothing; it is inserted between sequence elements
  // and repetitions.
  template <pegtl::apply_mode, pegtl::rewind_mode, template <typename...> class,
            template <typename...> class, typename ParseInput>
  static bool match(ParseInput& in, State&) {
    const char* p = in.current();
    const char* const end = in.end();
    while (p < end) {
      const char c = *p;
      // Only these four ASCII bytes count as whitespace here, the same set as the WHITESPACE rule.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++p;
      } else if (c == '/' && p + 1 < end && p[1] == '/') {
        p += 2;
        // A comment is "//" and then characters up to the line feed; a byte that begins no
        // character ends it (and the skip) early.
        while (p < end && *p != '\n') {
          // ASCII bytes other than the line feed are taken one at a time without decoding.
          if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
          } else {
            char32_t cp;
            const std::size_t len = decode_utf8(p, end, cp);
            if (len == 0) {
              // Everything before the bad byte is consumed, so the next rule fails at that byte
              // and the failure position points at it.
              in.bump(static_cast<std::size_t>(p - in.current()));
              return true;
            }
            p += len;
          }
        }
      } else {
        // Any other byte, including a lone '/', ends the skip.
        break;
      }
    }
    in.bump(static_cast<std::size_t>(p - in.current()));
    return true;
  }
};

// An exact literal, compared inline (short literals do not pay for a memcmp call).
template <char... Cs>
struct Lit {
  // Case-sensitive byte comparison. Used through LIT, while keywords go through KW.
  template <pegtl::apply_mode, pegtl::rewind_mode, template <typename...> class,
            template <typename...> class, typename ParseInput>
  static bool match(ParseInput& in, State&) {
    constexpr std::size_t n = sizeof...(Cs);
    // Fewer than n bytes left means no match.
    if (in.size(n) < n) return false;
    const char* p = in.current();
    std::size_t i = 0;
    // The fold compares the bytes left to right and stops at the first mismatch; the commas of
    // `&&` sequence the i++. For example, LIT("->") on "->x" checks '-' then '>'.
    if (!((p[i++] == Cs) && ...)) return false;
    in.bump(n);
    return true;
  }
};

// The six escapes at p (a backslash): "\\\\", "\\\"", "\\n", "\\r", "\\t" or "\\u{" with one to
// six hex digits and "}". Returns the escape's length, or 0.
std::size_t escape_length(const char* p, const char* end) {
  // At least two bytes are needed, and the first must be a backslash.
  if (end - p < 2 || p[0] != '\\') return 0;
  switch (p[1]) {
    case '\\':
    case '"':
    case 'n':
    case 'r':
    case 't':
      // The single-letter escapes are always two bytes long.
      return 2;
    case 'u': {
      if (end - p < 3 || p[2] != '{') return 0;
      const char* q = p + 3;
      while (q < end && q - (p + 3) < 6 && std::isxdigit(static_cast<unsigned char>(*q))) ++q;
      if (q == p + 3 || q == end || *q != '}') return 0;
      return static_cast<std::size_t>(q + 1 - p);
    }
    default:
      return 0;
  }
}

// The body of escape_sequence when that rule is run on its own; string literals call escape_length
// directly.
struct EscapeBody {
  template <pegtl::apply_mode, pegtl::rewind_mode, template <typename...> class,
            template <typename...> class, typename ParseInput>
  static bool match(ParseInput& in, State&) {
    // Length 0 means no valid escape, so nothing is consumed.
    const std::size_t len = escape_length(in.current(), in.end());
    if (len == 0) return false;
    in.bump(len);
    return true;
  }
};

// "\"" ~ string_content* ~ "\"" in one loop: a character is an escape or any character but a
// quote or a backslash.
struct StringLiteralBody {
  template <pegtl::apply_mode, pegtl::rewind_mode, template <typename...> class,
            template <typename...> class, typename ParseInput>
  static bool match(ParseInput& in, State&) {
    const char* p = in.current();
    const char* const end = in.end();
    // The literal must open with a quote at the current position; skipping is handled outside.
    if (p == end || *p != '"') return false;
    ++p;
    while (p < end) {
      const auto b = static_cast<unsigned char>(*p);
      // The first quote that is not part of an escape closes the literal. Raw line feeds before it
      // are accepted as ordinary characters.
      if (b == '"') {
        in.bump(static_cast<std::size_t>(p + 1 - in.current()));
        return true;
      }
      if (b == '\\') {
        const std::size_t len = escape_length(p, end);
        // A backslash that begins no valid escape fails the whole literal; it cannot stand as a
        // plain character either.
        if (len == 0) return false;
        p += len;
      } else if (b < 0x80) {
        ++p;
      } else {
        char32_t c;
        const std::size_t len = decode_utf8(p, end, c);
        // A byte sequence that decodes to no character fails the literal.
        if (len == 0) return false;
        p += len;
      }
    }
    // Running out of input before a closing quote fails the literal.
    return false;
  }
};

// One character satisfying Pred.
template <bool (*Pred)(char32_t)>
struct CharIf {
  // Decodes one UTF-8 character and tests it. A length of 0 means nothing could be decoded, which
  // is also a failure.
  template <pegtl::apply_mode, pegtl::rewind_mode, template <typename...> class,
            template <typename...> class, typename ParseInput>
  static bool match(ParseInput& in, State&) {
    char32_t c;
    const std::size_t len = decode_utf8(in.current(), in.end(), c);
    if (len == 0 || !Pred(c)) return false;
    in.bump(len);
    return true;
  }
};

// Used after declaration keywords, so that a keyword counts only as a whole word.
bool is_word_char(char32_t c) { return c == '_' || is_letter(c) || is_number(c); }

using LETTER = CharIf<is_letter>;
using NUMBER = CharIf<is_number>;
using DIGIT = pegtl::ascii::digit;
using ANY = pegtl::utf8::any;

// (LETTER | "_") ~ (LETTER | NUMBER | "_")*, with a fast path for ASCII.
struct IdentifierBody {
  // Scans as many identifier characters as possible in one loop. For example, "x1 " consumes two
  // bytes and stops at the space.
  template <pegtl::apply_mode, pegtl::rewind_mode, template <typename...> class,
            template <typename...> class, typename ParseInput>
  static bool match(ParseInput& in, State&) {
    const char* p = in.current();
    const char* const end = in.end();
    bool first = true;
    while (p < end) {
      const auto b = static_cast<unsigned char>(*p);
      if (b < 0x80) {
        // OR-ing 0x20 maps ASCII upper case onto lower case, so one range test covers both; for
        // example 'Q' (0x51) becomes 'q' (0x71).
        const bool letter = ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
        // Digits are allowed only after the first character, so "1x" matches nothing.
        if (!(letter || (!first && b >= '0' && b <= '9'))) break;
        ++p;
      } else {
        char32_t c;
        const std::size_t len = decode_utf8(p, end, c);
        // Outside ASCII, letters and numbers are decided by the character classes. An undecodable
        // byte ends the identifier there.
        if (len == 0 || !(is_letter(c) || (!first && is_number(c)))) break;
        p += len;
      }
      first = false;
    }
    // No character was taken, so the rule fails without consuming input.
    if (first) return false;
    in.bump(static_cast<std::size_t>(p - in.current()));
    return true;
  }
};

// "\"\"\"" ~ (!"\"\"\"" ~ ANY)* ~ "\"\"\"": one forward search for the closing quotes.
struct MultilineBody {
  template <pegtl::apply_mode, pegtl::rewind_mode, template <typename...> class,
            template <typename...> class, typename ParseInput>
  static bool match(ParseInput& in, State&) {
    const std::string_view rest(in.current(), static_cast<std::size_t>(in.end() - in.current()));
    if (!rest.starts_with(R"(""")")) return false;
    // The search starts at 3 so the opening quotes are not taken for the closing ones. For
    // `"""ab"""`, close is 5 and the match is 8 bytes long. The first triple quote after the
    // opening ends the string.
    const std::size_t close = rest.find(R"(""")", 3);
    if (close == std::string_view::npos) return false;
    // Every byte in between must be part of a character, as ANY demands.
    const char* p = rest.data() + 3;
    // Decoding is bounded by the closing quotes, so a character cannot reach into them.
    const char* const body_end = rest.data() + close;
    while (p < body_end) {
      if (static_cast<unsigned char>(*p) < 0x80) {
        ++p;
      } else {
        char32_t c;
        const std::size_t len = decode_utf8(p, body_end, c);
        if (len == 0) return false;
        p += len;
      }
    }
    // The closing quotes are included in the match.
    in.bump(close + 3);
    return true;
  }
};

// ---------------------------------------------------------------------------------------
// Combinators of normal rules: implicit skipping between elements and repetitions, and no
// node survives the failure of the element that made it.

// Drops the nodes made by Inner when Inner fails.
template <typename Inner>
struct Guard {
  // Without this, a sequence that fails after some elements matched would keep their nodes. For
  // example, in member_access the first identifier's node would survive a missing '.'.
  template <pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action,
            template <typename...> class Ctl, typename ParseInput>
  static bool match(ParseInput& in, State& st) {
    const std::size_t n = st.nodes.size();
    if (Ctl<Inner>::template match<A, M, Action, Ctl>(in, st)) return true;
    st.nodes.truncate(n);
    return false;
  }
};

// a ~ b ~ c with skipping before every element but the first.
template <typename... Es>
struct SeqImpl;
// A single element needs neither a skip nor a guard of its own.
template <typename E>
struct SeqImpl<E> {
  using type = E;
};
// Every element after the first is preceded by Skip, so whitespace and comments may appear between
// any two elements.
template <typename E, typename... Es>
struct SeqImpl<E, Es...> {
  using type = Guard<pegtl::seq<E, pegtl::seq<Skip, Es>...>>;
};
// The sequence form used throughout the grammar below.
template <typename... Es>
using S = typename SeqImpl<Es...>::type;

// PEG ordered choice: the first alternative that matches wins and is never reconsidered. That is
// why longer or more specific alternatives are listed first in many rules.
template <typename... Es>
using Alt = pegtl::sor<Es...>;
// Nothing is skipped in front of the optional part; a surrounding S supplies that skip.
template <typename... Es>
using Opt = pegtl::opt<S<Es...>>;
// e*: a skip that is not followed by a further repetition is undone.
template <typename... Es>
using Star = pegtl::opt<S<Es...>, pegtl::star<Skip, S<Es...>>>;
// e+ is e ~ e*: the skip after the first repetition is a sequence skip, so it stays even when
// no further repetition follows.
template <typename... Es>
using Plus = pegtl::seq<S<Es...>, Skip, Star<Es...>>;

// !e: consumes nothing, makes no nodes, and reports the rules it finds as unexpected.
template <typename E>
struct NotAt {
  // Runs E only to see whether it would match. Flipping `negative` makes rules that succeed inside
  // E report as unexpected; a nested look-ahead flips it back.
  template <pegtl::apply_mode A, pegtl::rewind_mode, template <typename...> class Action,
            template <typename...> class Ctl, typename ParseInput>
  static bool match(ParseInput& in, State& st) {
    // Requires a rewind, so the input returns to this position whether E matched or not.
    auto m = in.template mark<pegtl::rewind_mode::required>();
    st.negative = !st.negative;
    ++st.lookahead;
    // No actions and an active rewind: E's partial progress is undone as it goes.
    const bool matched =
        Ctl<E>::template match<pegtl::apply_mode::nothing, pegtl::rewind_mode::active, Action,
                               Ctl>(in, st);
    st.negative = !st.negative;
    --st.lookahead;
    return !matched;  // the marker rewinds the input in any case
  }
};

// Case-insensitive keyword, so "Entity" and "ENTITY" both match KW("entity"). There is no
// word-boundary check: KW("in") also matches the start of "index".
#define KW(s) TAO_PEGTL_ISTRING(s)
// A case-sensitive literal compared by Lit.
#define LIT(s) TAO_PEGTL_INTERNAL_STRING(Lit, s)
template <char C>
using Ch = pegtl::one<C>;

// ---------------------------------------------------------------------------------------
// The rules, named like the grammar's rules.

namespace grammar {

using tev::parser::Rule;
using K = Kind;

// Lexical rules.
struct WHITESPACE : pegtl::one<' ', '\t', '\r', '\n'> {};
// Neither this nor WHITESPACE is a Def. Running them by number through DslParser::parse therefore
// makes no node and no report; implicit skipping uses Skip instead.
struct COMMENT : pegtl::seq<LIT("//"), pegtl::star<pegtl::utf8::not_one<'\n'>>> {};
// A Def, so failing to reach the end reports EOI as expected.
struct EOI : Def<Rule::EOI, K::normal, pegtl::eof> {};
// Requires at least one whitespace byte after "in", so "in kg" matches but "inner" does not. A
// comment directly after "in" is not enough.
struct in_keyword : Def<Rule::in_keyword, K::atomic, pegtl::seq<KW("in"), pegtl::plus<WHITESPACE>>> {};
// Keywords are not excluded, so the order of alternatives in the rules that use identifier decides
// which reading wins.
struct identifier : Def<Rule::identifier, K::atomic, IdentifierBody> {};
struct escape_sequence : Def<Rule::escape_sequence, K::atomic, EscapeBody> {};
// Only reached when run by number. string_literal scans its content itself, and inside an atomic
// rule this rule would leave no trace anyway.
struct string_content
    : Def<Rule::string_content, K::atomic,
          pegtl::sor<escape_sequence,
                     pegtl::seq<pegtl::not_at<Ch<'"'>>, pegtl::not_at<Ch<'\\'>>, ANY>>> {};
// Matches exactly "\"" ~ `string_content`* ~ "\"", scanned in one loop since inside an atomic
// rule string_content and escape_sequence leave no trace of their own.
struct string_literal : Def<Rule::string_literal, K::atomic, StringLiteralBody> {};
struct multiline_string : Def<Rule::multiline_string, K::atomic, MultilineBody> {};
// The multi-line form comes first because string_literal would match just the empty `""` at the
// start of `"""`.
struct name : Def<Rule::name, K::normal, Alt<multiline_string, string_literal>> {};
// An optional minus, digits, and a fraction only when digits follow the dot, so "1." matches just
// "1".
struct number
    : Def<Rule::number, K::atomic,
          pegtl::seq<pegtl::opt<Ch<'-'>>, pegtl::plus<DIGIT>,
                     pegtl::opt<Ch<'.'>, pegtl::plus<DIGIT>>>> {};
struct boolean : Def<Rule::boolean, K::normal, Alt<KW("true"), KW("false")>> {};
// Exactly three dot-separated digit groups, with no skipping inside.
struct version
    : Def<Rule::version, K::atomic,
          pegtl::seq<pegtl::plus<DIGIT>, Ch<'.'>, pegtl::plus<DIGIT>, Ch<'.'>,
                     pegtl::plus<DIGIT>>> {};

// Expressions.
struct expression;
struct not_expr;
struct unary_expr;

struct collection
    : Def<Rule::collection, K::normal,
          Alt<KW("flows"), KW("entities"), KW("resources"), KW("instances"), KW("relations")>> {};
// "exists_unique" comes before "exists", since "exists" is a prefix of it and would otherwise
// match first, leaving "_unique".
struct quantifier
    : Def<Rule::quantifier, K::normal, Alt<KW("exists_unique"), KW("forall"), KW("exists")>> {};
struct aggregate_fn
    : Def<Rule::aggregate_fn, K::normal,
          Alt<KW("count"), KW("sum"), KW("min"), KW("max"), KW("avg")>> {};
// Two-character operators come before their one-character prefixes, so ">=" is not read as ">"
// followed by "=".
struct comparison_op
    : Def<Rule::comparison_op, K::normal,
          Alt<LIT(">="), LIT("<="), LIT("!="), LIT("="), LIT(">"), LIT("<"), KW("contains"),
              KW("startswith"), KW("endswith"), KW("matches"), KW("before"), KW("after"),
              KW("during"), KW("has_role")>> {};
struct add_op : Def<Rule::add_op, K::normal, Alt<Ch<'+'>, Ch<'-'>>> {};
struct mul_op : Def<Rule::mul_op, K::normal, Alt<Ch<'*'>, Ch<'/'>>> {};

// Atomic, so no whitespace is allowed between '@' and the identifier.
struct instance_reference
    : Def<Rule::instance_reference, K::atomic, pegtl::seq<Ch<'@'>, identifier>> {};
// A quoted timestamp with seconds and a 'Z' or a signed hh:mm offset.
struct time_literal
    : Def<Rule::time_literal, K::atomic,
          pegtl::seq<Ch<'"'>, pegtl::rep<4, DIGIT>, Ch<'-'>, pegtl::rep<2, DIGIT>, Ch<'-'>,
                     pegtl::rep<2, DIGIT>, Ch<'T'>, pegtl::rep<2, DIGIT>, Ch<':'>,
                     pegtl::rep<2, DIGIT>, Ch<':'>, pegtl::rep<2, DIGIT>,
                     pegtl::sor<Ch<'Z'>, pegtl::seq<pegtl::one<'+', '-'>, pegtl::rep<2, DIGIT>,
                                                    Ch<':'>, pegtl::rep<2, DIGIT>>>,
                     Ch<'"'>>> {};
struct interval_literal
    : Def<Rule::interval_literal, K::normal,
          S<KW("interval"), Ch<'('>, string_literal, Ch<','>, string_literal, Ch<')'>>> {};
// A number followed by a unit string, with skipping allowed between them. It comes before plain
// number in literal, which would otherwise take just the number.
struct quantity_literal
    : Def<Rule::quantity_literal, K::normal, S<number, string_literal>> {};
// Ordered from most to least specific: a timestamp is also a valid string, and a quantity begins
// with a number.
struct literal
    : Def<Rule::literal, K::normal,
          Alt<time_literal, multiline_string, string_literal, interval_literal, quantity_literal,
              number, boolean>> {};

// Both sides go through S, so "a . b" matches too.
struct member_access
    : Def<Rule::member_access, K::normal, S<identifier, Ch<'.'>, identifier>> {};
struct window_clause
    : Def<Rule::window_clause, K::normal, S<KW("over"), KW("last"), number, string_literal>> {};
// Tried before aggregation_simple in aggregation_expr: the simple form would match the leading
// identifier, and the following ')' check would then fail the whole aggregation with no way back.
struct aggregation_comprehension
    : Def<Rule::aggregation_comprehension, K::normal,
          S<identifier, KW("in"), collection, Opt<window_clause>, Opt<KW("where"), expression>,
            Ch<':'>, expression>> {};
struct aggregation_simple
    : Def<Rule::aggregation_simple, K::normal,
          S<Alt<collection, identifier>, Opt<Ch<'.'>, identifier>>> {};
struct aggregation_expr
    : Def<Rule::aggregation_expr, K::normal,
          S<aggregate_fn, Ch<'('>, Alt<aggregation_comprehension, aggregation_simple>,
            Ch<')'>>> {};
struct quantified_expr
    : Def<Rule::quantified_expr, K::normal,
          S<quantifier, identifier, KW("in"), collection, Ch<':'>, Ch<'('>, expression,
            Ch<')'>>> {};
struct group_by_expr
    : Def<Rule::group_by_expr, K::normal,
          S<KW("group_by"), Ch<'('>, identifier, KW("in"), collection,
            Opt<KW("where"), expression>, Ch<':'>, expression, Ch<')'>, Ch<'{'>, expression,
            Ch<'}'>>> {};
// Member access, aggregations, quantifiers and literals come before the bare identifier. Each of
// them can begin with something identifier would also accept, such as "count" or "true".
struct primary_expr
    : Def<Rule::primary_expr, K::normal,
          Alt<S<Ch<'('>, expression, Ch<')'>>, group_by_expr, member_access, aggregation_expr,
              quantified_expr, instance_reference, literal, identifier>> {};
// The optional "as" suffix applies only to a single primary expression.
struct cast_expr
    : Def<Rule::cast_expr, K::normal, S<primary_expr, Opt<KW("as"), string_literal>>> {};
// The minus alternative is tried first, so "-5" here is '-' applied to the number 5, never a
// negative number token; "- - 5" nests twice.
struct unary_expr
    : Def<Rule::unary_expr, K::normal, Alt<S<Ch<'-'>, unary_expr>, cast_expr>> {};
// Zero or more operator/operand pairs after the first operand; the builder folds them from the
// left.
struct multiplicative_expr
    : Def<Rule::multiplicative_expr, K::normal, S<unary_expr, Star<mul_op, unary_expr>>> {};
struct additive_expr
    : Def<Rule::additive_expr, K::normal,
          S<multiplicative_expr, Star<add_op, multiplicative_expr>>> {};
// Opt rather than Star: at most one comparison per level, so in "a < b < c" only "a < b" is
// matched.
struct comparison_expr
    : Def<Rule::comparison_expr, K::normal,
          S<additive_expr, Opt<comparison_op, additive_expr>>> {};
// "not" recurses into not_expr, so "not not x" nests; without it, the comparison level is tried.
struct not_expr
    : Def<Rule::not_expr, K::normal, Alt<S<KW("not"), not_expr>, comparison_expr>> {};
// The operator keywords are unbounded like every KW.
struct and_expr : Def<Rule::and_expr, K::normal, S<not_expr, Star<KW("and"), not_expr>>> {};
// The precedence levels run from or, through and, not and comparison, to arithmetic.
struct or_expr : Def<Rule::or_expr, K::normal, S<and_expr, Star<KW("or"), and_expr>>> {};
struct expression : Def<Rule::expression, K::normal, or_expr> {};

// Annotation values.
struct object_literal;
// At least one string; the separating commas are required and a trailing comma is not accepted.
struct string_array
    : Def<Rule::string_array, K::normal,
          S<Ch<'['>, string_literal, Star<Ch<','>, string_literal>, Ch<']'>>> {};
// The object form is tried first, so a '{' is always read as an object.
struct annotation_value
    : Def<Rule::annotation_value, K::normal,
          Alt<object_literal, string_array, string_literal, boolean, number>> {};
// Commas between entries are optional, so a trailing comma is accepted.
struct object_literal
    : Def<Rule::object_literal, K::normal,
          S<Ch<'{'>, Star<string_literal, Ch<':'>, annotation_value, Opt<Ch<','>>>, Ch<'}'>>> {};

// Model declarations.
struct ea_replaces : Def<Rule::ea_replaces, K::normal, KW("replaces")> {};
struct ea_changes : Def<Rule::ea_changes, K::normal, KW("changes")> {};
using ReplacesForm = S<ea_replaces, name, Opt<KW("v"), version>>;
using ChangesForm = S<ea_changes, string_array>;

struct dimension_decl
    : Def<Rule::dimension_decl, K::normal, S<KW("dimension"), string_literal>> {};
struct unit_decl
    : Def<Rule::unit_decl, K::normal,
          S<KW("unit"), string_literal, KW("of"), string_literal, KW("factor"), number,
            KW("base"), string_literal>> {};
// Either the replaces form, a name with an optional version, or the changes form, a string array.
struct entity_annotation
    : Def<Rule::entity_annotation, K::normal, S<Ch<'@'>, Alt<ReplacesForm, ChangesForm>>> {};
// The optional "in" clause needs whitespace after "in" because it uses in_keyword.
struct entity_decl
    : Def<Rule::entity_decl, K::normal,
          S<KW("entity"), name, Opt<KW("v"), version>, Star<entity_annotation>,
            Opt<in_keyword, identifier>>> {};
struct resource_annotation
    : Def<Rule::resource_annotation, K::normal, S<Ch<'@'>, Alt<ReplacesForm, ChangesForm>>> {};
// Whole words only, through the not_at on a following word character, so "entityName" is no
// keyword. Atomic, so the inner keyword matching leaves no reports.
struct declaration_keyword
    : Def<Rule::declaration_keyword, K::atomic,
          pegtl::seq<pegtl::sor<KW("entity"), KW("resource"), KW("flow"), KW("pattern"),
                                KW("role"), KW("relation"), KW("instance"), KW("policy"),
                                KW("conceptchange"), KW("metric"), KW("mapping"),
                                KW("projection"), KW("dimension"), KW("unit"), KW("import"),
                                KW("export")>,
                     pegtl::not_at<CharIf<is_word_char>>>> {};
// A unit identifier, optionally with "in", may follow. The look-ahead keeps a following
// declaration keyword from being taken as that identifier: in `resource "R" entity "E"`, "entity"
// starts the next declaration. The last alternative takes a lone identifier after the first one
// fails.
struct resource_decl
    : Def<Rule::resource_decl, K::normal,
          S<KW("resource"), name, Star<resource_annotation>,
            Opt<Alt<S<identifier, in_keyword, identifier>, S<in_keyword, identifier>,
                    S<NotAt<declaration_keyword>, identifier>>>>> {};
// The replaces and changes forms come before the generic identifier-and-value form, which would
// also accept "replaces" as an identifier.
struct flow_annotation
    : Def<Rule::flow_annotation, K::normal,
          S<Ch<'@'>, Alt<ReplacesForm, ChangesForm, S<identifier, annotation_value>>>> {};
struct flow_decl
    : Def<Rule::flow_decl, K::normal,
          S<KW("flow"), string_literal, Star<flow_annotation>, KW("from"), string_literal,
            KW("to"), string_literal, Opt<KW("quantity"), number>>> {};
struct pattern_decl
    : Def<Rule::pattern_decl, K::normal,
          S<KW("pattern"), name, KW("matches"), string_literal>> {};
struct role_decl
    : Def<Rule::role_decl, K::normal, S<KW("role"), name, Opt<in_keyword, identifier>>> {};
// Fixed order of the subject, predicate and object clauses, each with its own colon; the via-flow
// clause is optional.
struct relation_decl
    : Def<Rule::relation_decl, K::normal,
          S<KW("relation"), name, KW("subject"), Ch<':'>, string_literal, KW("predicate"),
            Ch<':'>, string_literal, KW("object"), Ch<':'>, string_literal,
            Opt<KW("via"), Ch<':'>, KW("flow"), string_literal>>> {};
struct cc_from_version : Def<Rule::cc_from_version, K::normal, KW("from_version")> {};
struct cc_to_version : Def<Rule::cc_to_version, K::normal, KW("to_version")> {};
struct cc_migration_policy
    : Def<Rule::cc_migration_policy, K::normal, KW("migration_policy")> {};
struct cc_breaking_change : Def<Rule::cc_breaking_change, K::normal, KW("breaking_change")> {};
struct concept_change_annotation
    : Def<Rule::concept_change_annotation, K::normal,
          S<Ch<'@'>, Alt<S<cc_from_version, KW("v"), version>, S<cc_to_version, KW("v"), version>,
                         S<cc_migration_policy, identifier>, S<cc_breaking_change, boolean>>>> {};
// Plus: at least one annotation is required.
struct concept_change_decl
    : Def<Rule::concept_change_decl, K::normal,
          S<KW("ConceptChange"), name, Plus<concept_change_annotation>>> {};
struct instance_field
    : Def<Rule::instance_field, K::normal, S<identifier, Ch<':'>, expression>> {};
// Fields may be separated by commas or not, and a trailing comma is accepted.
struct instance_body
    : Def<Rule::instance_body, K::normal,
          S<Ch<'{'>, Star<instance_field, Opt<Ch<','>>>, Ch<'}'>>> {};
struct instance_decl
    : Def<Rule::instance_decl, K::normal,
          S<KW("instance"), identifier, KW("of"), string_literal, Opt<instance_body>>> {};

// Policies, metrics, mappings and projections.
struct policy_kind
    : Def<Rule::policy_kind, K::normal,
          Alt<KW("Constraint"), KW("Derivation"), KW("Obligation")>> {};
// "Obligation" also appears in policy_kind; which rule reads it depends on its place after "per".
struct policy_modality
    : Def<Rule::policy_modality, K::normal,
          Alt<KW("Obligation"), KW("Prohibition"), KW("Permission")>> {};
struct policy_annotation_name
    : Def<Rule::policy_annotation_name, K::normal, Alt<KW("rationale"), KW("tags")>> {};
struct policy_annotation
    : Def<Rule::policy_annotation, K::normal,
          S<Ch<'@'>, policy_annotation_name, Alt<string_literal, string_array>>> {};
// The clauses must appear in this order: the "per" clause, annotations, version, then "as:" and
// the expression.
struct policy_decl
    : Def<Rule::policy_decl, K::normal,
          S<KW("policy"), identifier,
            Opt<KW("per"), policy_kind, policy_modality, KW("priority"), number>,
            Star<policy_annotation>, Opt<KW("v"), version>, KW("as"), Ch<':'>, expression>> {};

struct ma_refresh_interval : Def<Rule::ma_refresh_interval, K::normal, KW("refresh_interval")> {};
struct ma_unit : Def<Rule::ma_unit, K::normal, KW("unit")> {};
struct ma_threshold : Def<Rule::ma_threshold, K::normal, KW("threshold")> {};
struct ma_severity : Def<Rule::ma_severity, K::normal, KW("severity")> {};
struct ma_target : Def<Rule::ma_target, K::normal, KW("target")> {};
struct ma_window : Def<Rule::ma_window, K::normal, KW("window")> {};
// Each annotation name selects its own argument shape; refresh_interval and window take a number
// and a string.
struct metric_annotation
    : Def<Rule::metric_annotation, K::normal,
          S<Ch<'@'>, Alt<S<ma_refresh_interval, number, string_literal>,
                         S<ma_unit, string_literal>, S<ma_threshold, number>,
                         S<ma_severity, string_literal>, S<ma_target, number>,
                         S<ma_window, number, string_literal>>>> {};
struct metric_decl
    : Def<Rule::metric_decl, K::normal,
          S<KW("metric"), name, KW("as"), Ch<':'>, expression, Star<metric_annotation>>> {};

// "protobuf" comes before "proto", which is its prefix.
struct target_format
    : Def<Rule::target_format, K::normal,
          Alt<KW("calm"), KW("kg"), KW("sbvr"), KW("protobuf"), KW("proto")>> {};
struct primitive_type
    : Def<Rule::primitive_type, K::normal,
          Alt<KW("Entity"), KW("Resource"), KW("Flow"), KW("Policy"), KW("Instance")>> {};
struct mapping_field
    : Def<Rule::mapping_field, K::normal,
          S<identifier, Ch<':'>, Alt<string_literal, object_literal, boolean>>> {};
struct target_structure
    : Def<Rule::target_structure, K::normal,
          S<identifier, Ch<'{'>, Star<mapping_field, Opt<Ch<','>>>, Ch<'}'>>> {};
// The "->" arrow is compared case-sensitively by LIT.
struct mapping_rule
    : Def<Rule::mapping_rule, K::normal,
          S<primitive_type, string_literal, LIT("->"), target_structure>> {};
struct mapping_decl
    : Def<Rule::mapping_decl, K::normal,
          S<KW("Mapping"), string_literal, KW("for"), target_format, Ch<'{'>, Star<mapping_rule>,
            Ch<'}'>>> {};
struct property_mapping
    : Def<Rule::property_mapping, K::normal,
          S<Ch<'{'>, Star<string_literal, LIT("->"), string_literal, Opt<Ch<','>>>, Ch<'}'>>> {};
struct projection_field
    : Def<Rule::projection_field, K::normal,
          S<identifier, Ch<':'>, Alt<string_literal, property_mapping>>> {};
struct projection_rule
    : Def<Rule::projection_rule, K::normal,
          S<primitive_type, string_literal, Ch<'{'>, Star<projection_field, Opt<Ch<','>>>,
            Ch<'}'>>> {};
struct projection_decl
    : Def<Rule::projection_decl, K::normal,
          S<KW("Projection"), string_literal, KW("for"), target_format, Ch<'{'>,
            Star<projection_rule>, Ch<'}'>>> {};

// Program, file header, imports and declaration dispatch.
struct declaration_inner
    : Def<Rule::declaration_inner, K::normal,
          Alt<dimension_decl, unit_decl, entity_decl, resource_decl, flow_decl, pattern_decl,
              role_decl, relation_decl, instance_decl, policy_decl, concept_change_decl,
              metric_decl, mapping_decl, projection_decl>> {};
// Wraps declaration_inner rather than declaration, so "export export ..." does not parse.
struct export_decl : Def<Rule::export_decl, K::normal, S<KW("export"), declaration_inner>> {};
// The export form is tried first, since declaration_inner cannot start with "export".
struct declaration : Def<Rule::declaration, K::normal, Alt<export_decl, declaration_inner>> {};
struct annotation_name
    : Def<Rule::annotation_name, K::normal,
          Alt<KW("namespace"), KW("version"), KW("owner"), KW("profile")>> {};
struct annotation
    : Def<Rule::annotation, K::normal, S<Ch<'@'>, annotation_name, string_literal>> {};
struct import_item
    : Def<Rule::import_item, K::normal, S<identifier, Opt<KW("as"), identifier>>> {};
struct import_named
    : Def<Rule::import_named, K::normal,
          S<Ch<'{'>, import_item, Star<Ch<','>, import_item>, Opt<Ch<','>>, Ch<'}'>>> {};
struct import_wildcard
    : Def<Rule::import_wildcard, K::normal, S<Ch<'*'>, KW("as"), identifier>> {};
struct import_specifier
    : Def<Rule::import_specifier, K::normal, Alt<import_named, import_wildcard>> {};
struct import_decl
    : Def<Rule::import_decl, K::normal,
          S<KW("import"), import_specifier, KW("from"), string_literal>> {};
// Both parts may be empty, so this rule can match zero bytes; under parse_program it still
// completes at depth 1 and goes to the sink. Annotations must come before imports.
struct file_header
    : Def<Rule::file_header, K::normal, S<Star<annotation>, Star<import_decl>>> {};
// `bof` anchors the program at the start of the input, and EOI makes trailing text that is not a
// declaration fail the parse.
struct program
    : Def<Rule::program, K::normal,
          S<pegtl::bof, Opt<file_header>, Star<declaration>, EOI>> {};

}  // namespace grammar

#undef KW
#undef LIT

// Starts a parse with rule R through Control, with no actions and a required rewind.
template <typename R>
bool run(Input& in, State& st) {
  return Control<R>::template match<pegtl::apply_mode::nothing, pegtl::rewind_mode::required,
                                    pegtl::nothing, Control>(in, st);
}

using Entry = bool (*)(Input&, State&);

// Grammar rules must sit at their own enum value; non-Def rules such as WHITESPACE and COMMENT
// pass the check at any position.
template <typename R>
constexpr bool at_own_number(std::size_t index) {
  if constexpr (GrammarRule<R>) {
    return static_cast<std::size_t>(R::id) == index;
  } else {
    return true;  // the silent rules
  }
}

// Maps each Rule value to a function that runs that rule, so a parse can start at any rule chosen
// at run time.
template <typename... Rs>
struct RuleTable {
  static constexpr std::array<Entry, sizeof...(Rs)> entries = {&run<Rs>...};
  // A compile-time check that every grammar rule sits at its own number and that the table has one
  // entry per Rule value.
  static constexpr bool in_order() {
    std::size_t i = 0;
    bool ok = true;
    ((ok = ok && at_own_number<Rs>(i++)), ...);
    return ok && sizeof...(Rs) == kRuleCount;
  }
};

// In the order of the Rule enumeration.
namespace g = grammar;
using AllRules = RuleTable<
    g::EOI, g::WHITESPACE, g::COMMENT, g::in_keyword, g::program, g::file_header, g::import_decl,
    g::import_specifier, g::import_named, g::import_item, g::import_wildcard, g::export_decl,
    g::annotation, g::annotation_name, g::declaration, g::declaration_inner, g::entity_decl,
    g::entity_annotation, g::ea_replaces, g::ea_changes, g::resource_decl,
    g::resource_annotation, g::declaration_keyword, g::flow_decl, g::flow_annotation,
    g::pattern_decl, g::role_decl, g::relation_decl, g::concept_change_decl,
    g::concept_change_annotation, g::cc_from_version, g::cc_to_version, g::cc_migration_policy,
    g::cc_breaking_change, g::instance_decl, g::instance_body, g::instance_field,
    g::dimension_decl, g::unit_decl, g::policy_decl, g::policy_kind, g::policy_modality,
    g::policy_annotation, g::policy_annotation_name, g::string_array, g::annotation_value,
    g::version, g::expression, g::or_expr, g::and_expr, g::not_expr, g::comparison_expr,
    g::comparison_op, g::additive_expr, g::add_op, g::multiplicative_expr, g::mul_op,
    g::unary_expr, g::cast_expr, g::primary_expr, g::group_by_expr, g::aggregation_expr,
    g::aggregation_comprehension, g::window_clause, g::aggregation_simple, g::aggregate_fn,
    g::quantified_expr, g::quantifier, g::collection, g::member_access, g::literal,
    g::time_literal, g::interval_literal, g::quantity_literal, g::name, g::multiline_string,
    g::string_literal, g::string_content, g::escape_sequence, g::number, g::boolean,
    g::instance_reference, g::identifier, g::metric_decl, g::metric_annotation,
    g::ma_refresh_interval, g::ma_unit, g::ma_threshold, g::ma_severity, g::ma_target,
    g::ma_window, g::mapping_decl, g::target_format, g::mapping_rule, g::primitive_type,
    g::target_structure, g::mapping_field, g::object_literal, g::projection_decl,
    g::projection_rule, g::projection_field, g::property_mapping>;
static_assert(AllRules::in_order(), "rule types out of step with Rule");

// Orders by enum value and drops repeats. For example, [identifier, number, identifier] becomes
// [number, identifier], since number precedes identifier in Rule.
std::vector<Rule> sorted_unique(std::vector<Rule> rules) {
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
  return rules;
}

// One name stays as it is, two give "a or b", and three give "a, b, or c".
std::string join_rules(const std::vector<Rule>& rules) {
  std::string out;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) {
      if (rules.size() == 2) {
        out += " or ";
      } else if (i + 1 == rules.size()) {
        out += ", or ";
      } else {
        out += ", ";
      }
    }
    out += rule_name(rules[i]);
  }
  return out;
}

}  // namespace

// A custom message always wins; otherwise the unexpected list comes before the expected one.
std::string ParseFailure::message() const {
  if (custom_message) return *custom_message;
  if (expected.empty() && unexpected.empty()) return "unknown parsing error";
  if (unexpected.empty()) return "expected " + join_rules(expected);
  if (expected.empty()) return "unexpected " + join_rules(unexpected);
  return "unexpected " + join_rules(unexpected) + "; expected " + join_rules(expected);
}

namespace {

// Runs rule number `index` over `text` with `st`; on failure fills `failure` and returns false.
bool run_rule(std::size_t index, std::string_view text, State& st, ParseFailure& failure) {
  Input in(text.data(), text.data() + text.size(), "");
  try {
    // Returns on success. A plain failure falls through to fill the report; a thrown limit falls
    // through with its message set.
    if (AllRules::entries[index](in, st)) return true;
  } catch (const CallLimitReached&) {
    failure.custom_message = "call limit reached";
  } catch (const TooLarge&) {
    failure.custom_message = "input too large";
  }
  // The furthest report position, used even when a limit was thrown, not the spot where the limit
  // was hit.
  failure.position = st.attempt_pos;
  const LineColumn lc = line_column(text, failure.position);
  failure.line = lc.line;
  failure.column = lc.column;
  // With a custom message, the rule lists stay empty, so message() shows only that text.
  if (!failure.custom_message) {
    failure.expected = sorted_unique(std::move(st.pos_attempts));
    failure.unexpected = sorted_unique(std::move(st.neg_attempts));
  }
  return false;
}

}  // namespace

// Parses text starting from any rule, returning the whole pre-order tree, or the furthest-failure
// report.
std::expected<ParseTree, ParseFailure> DslParser::parse(Rule rule, std::string_view text) {
  const auto index = static_cast<std::size_t>(rule);
  ParseFailure failure;
  // Rule values outside the table are rejected before indexing into it.
  if (index >= kRuleCount) {
    failure.custom_message = "unknown rule";
    return std::unexpected(std::move(failure));
  }
  // Rejected up front so that every byte offset fits the 32-bit node fields.
  if (text.size() > kMaxOffset) {
    failure.custom_message = "input too large";
    return std::unexpected(std::move(failure));
  }
  // Typical sources make about one node per three bytes; reserving avoids regrowing (and
  // copying) a large tree, and pages never touched cost nothing.
  State st(text.data(), std::min<std::size_t>(text.size() / 2 + 64, std::size_t{1} << 26));
  if (!run_rule(index, text, st, failure)) return std::unexpected(std::move(failure));
  const std::size_t count = st.nodes.size();
  // The tree takes ownership of the record array together with the number of valid nodes.
  return ParseTree(text, st.nodes.release(), count);
}

// Parses a whole program and passes each file header and declaration to the sink as soon as it is
// matched, instead of building one tree.
std::expected<void, ParseFailure> DslParser::parse_program(std::string_view text, ProgramSink& sink) {
  ParseFailure failure;
  if (text.size() > kMaxOffset) {
    failure.custom_message = "input too large";
    return std::unexpected(std::move(failure));
  }
  // Room for a large declaration; the stack grows for a larger one.
  State st(text.data(), 4096);
  st.sink = &sink;
  if (!run_rule(static_cast<std::size_t>(Rule::program), text, st, failure)) {
    return std::unexpected(std::move(failure));
  }
  // Success carries no tree: everything matched has already gone to the sink.
  return {};
}

}  // namespace tev::parser
