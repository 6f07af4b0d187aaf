#include "authority/fact.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "support/same_text.h"

namespace tev::authority {

namespace {

// The usual facts document in one pass: an array of objects whose keys are the flat members,
// each at most once, strings plain printable ASCII, values strings or literals. It gives up
// (nullopt) on anything else, and the generic reader then reads the document from the start,
// so every error, and every unusual but valid form, is read exactly as before.
class PlainFactsReader {
 public:
  explicit PlainFactsReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<std::vector<FactEnvelope>> read() {
    std::vector<FactEnvelope> facts;
    facts.reserve(objects_in(std::string_view(p_, static_cast<std::size_t>(end_ - p_))));
    if (!eat('[')) return std::nullopt;
    if (!eat(']')) {
      do {
        if (!read_fact(facts.emplace_back())) return std::nullopt;
      } while (eat(','));
      if (!eat(']')) return std::nullopt;
    }
    if (skip_ws()) return std::nullopt;  // only whitespace may follow
    return facts;
  }

 private:
  enum Key : unsigned { Path, Value, Class, SourceId, Observed, Expires, Evidence, Signature };

  // An upper bound of the facts, so the list is allocated once.
  static std::size_t objects_in(std::string_view text) {
    std::size_t n = 0;
    for (const char* p = text.data(), *end = p + text.size();
         (p = static_cast<const char*>(std::memchr(p, '{', static_cast<std::size_t>(end - p))));
         ++p)
      ++n;
    return n;
  }

  // A member key. The known ones are matched in place, closing quote included; any other key
  // (confidence, lineage, unknown, escaped) sends the document down the generic road.
  std::optional<Key> key() {
    if (!eat('"') || p_ == end_) return std::nullopt;
    auto is = [this]<std::size_t N>(const char (&quoted)[N], Key key) -> std::optional<Key> {
      if (static_cast<std::size_t>(end_ - p_) < N - 1 || std::memcmp(p_, quoted, N - 1) != 0)
        return std::nullopt;
      p_ += N - 1;
      return key;
    };
    switch (*p_) {
      case 'p': return is("path\"", Path);
      case 'v': return is("value\"", Value);
      case 'o': return is("observed_at\"", Observed);
      case 'e':
        if (auto k = is("evidence_ref\"", Evidence)) return k;
        return is("expires_at\"", Expires);
      case 's':
        if (auto k = is("source_class\"", Class)) return k;
        if (auto k = is("source_id\"", SourceId)) return k;
        return is("signature\"", Signature);
      default: return std::nullopt;
    }
  }

  bool read_fact(FactEnvelope& f) {
    if (!eat('{')) return false;
    unsigned seen = 0;
    if (!eat('}')) {
      do {
        auto key = this->key();
        if (!key || !eat(':') || (seen & (1u << *key))) return false;
        seen |= 1u << *key;
        if (!read_member(*key, f)) return false;
      } while (eat(','));
      if (!eat('}')) return false;
    }
    constexpr unsigned kRequired =
        (1u << Path) | (1u << Value) | (1u << Class) | (1u << SourceId) | (1u << Observed);
    return (seen & kRequired) == kRequired;
  }

  bool read_member(Key key, FactEnvelope& f) {
    switch (key) {
      case Path: return assign(f.path);
      case SourceId: return assign(f.source_id);
      case Value: return value(f.value);
      case Class: {
        auto s = string();
        if (!s) return false;
        // Neighbouring facts mostly come from one class of source; an empty text, which names
        // no class, means none is kept yet.
        if (s->empty() || !support::same_text(*s, last_class_text_)) {
          std::size_t i = 0;
          while (i < kSourceClassNames.size() && !support::same_text(kSourceClassNames[i], *s)) ++i;
          if (i == kSourceClassNames.size()) return false;
          last_class_text_ = *s;
          last_class_ = static_cast<SourceClass>(i);
        }
        f.source_class = last_class_;
        return true;
      }
      case Observed: return timestamp(f.observed_at);
      case Expires:
        if (null()) return true;
        return timestamp(f.expires_at.emplace());
      case Evidence:
        if (null()) return true;
        return assign(f.evidence_ref.emplace());
      case Signature:
        if (null()) return true;
        return assign(f.signature.emplace());
    }
    return false;
  }

  // `out` is fresh (each key is read once), so appending is assigning, without the
  // general replacement.
  bool assign(std::string& out) {
    auto s = string();
    if (!s) return false;
    out.append(s->data(), s->size());
    return true;
  }

  // The facts of one document are mostly observed at one instant, so the text of the last
  // instant read is kept with it. An empty text, which is no instant, means none is kept yet.
  bool timestamp(Timestamp& out) {
    auto s = string();
    if (!s) return false;
    if (s->empty() || !support::same_text(*s, last_time_text_)) {
      auto t = support::UtcTime::parse_rfc3339(*s);
      if (!t) return false;
      last_time_text_ = *s;
      last_time_ = *t;
    }
    static_cast<support::UtcTime&>(out) = last_time_;
    return true;
  }

  bool value(json::Value& out) {
    if (!skip_ws()) return false;
    if (*p_ == '"') {
      auto s = string();
      if (!s) return false;
      out = json::Value(*s);
      return true;
    }
    if (literal("true")) {
      out = json::Value(true);
      return true;
    }
    if (literal("false")) {
      out = json::Value(false);
      return true;
    }
    return null();  // out is already null
  }

  bool null() { return literal("null"); }

  // A keyword standing alone (what follows it is checked by the caller's next step).
  bool literal(std::string_view word) {
    if (!skip_ws() || static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // The plain bytes of a string are held as they are: printable ASCII but the quote and the
  // backslash. Sixteen bytes are judged at once while sixteen are left, then eight; the
  // lowest flagged byte is the first that is not plain (a flag of the eight-byte test can be
  // wrong only above a right one).
  std::optional<std::string_view> string() {
    if (!eat('"')) return std::nullopt;
    const char* start = p_;
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Signed comparison: bytes from 0x80 on count as negative, so below the space too.
      const __m128i stop =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                    _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                       _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)));
      if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop))) {
        p_ += std::countr_zero(mask);
        return close_string(start);
      }
      p_ += 16;
    }
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    for (;;) {
      if (end_ - p_ < 8) {
        while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
        break;
      }
      std::uint64_t x;
      std::memcpy(&x, p_, 8);
      const std::uint64_t stop = (((x - kOnes * 0x20) | x) & kHigh) |  // below 0x20, above 0x7F
                                 has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\'));
      if (stop != 0) {
        p_ += std::countr_zero(stop) / 8;
        break;
      }
      p_ += 8;
    }
    return close_string(start);
  }

  // At the first byte that is not plain: the string from `start` if that byte is its quote.
  std::optional<std::string_view> close_string(const char* start) {
    if (p_ == end_ || *p_ != '"') return std::nullopt;
    return std::string_view(start, static_cast<std::size_t>(p_++ - start));
  }

  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
  }();

  // True when a byte is left after the whitespace.
  bool skip_ws() {
    while (p_ < end_) {
      const char c = *p_;
      if (c > ' ') return true;
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++p_;
    }
    return false;
  }

  bool eat(char c) {
    if (p_ == end_ || *p_ != c) {
      if (!skip_ws() || *p_ != c) return false;
    }
    ++p_;
    return true;
  }

  const char* p_;
  const char* end_;
  std::string_view last_time_text_;  // empty until an instant is read
  support::UtcTime last_time_;
  std::string_view last_class_text_;  // empty until a class is read
  SourceClass last_class_ = SourceClass::UnknownSource;
};

}  // namespace

json::Result<std::vector<FactEnvelope>> FactEnvelope::from_json(std::string_view text) {
  if (auto facts = PlainFactsReader(text).read()) return std::move(*facts);
  return json::from_text<std::vector<FactEnvelope>>(text);
}

}  // namespace tev::authority
