#include "authority/fact.h"

#include <cstring>
#include <optional>

#include "json/plain_scanner.h"
#include "support/same_text.h"

namespace tev::authority {

namespace {

// The usual facts document in one pass: an array of objects whose keys are the flat members,
// each at most once, strings plain printable ASCII, values strings or literals. It gives up
// (nullopt) on anything else, and the generic reader then reads the document from the start,
// so every error, and every unusual but valid form, is read exactly as before.
class PlainFactsReader {
 public:
  explicit PlainFactsReader(std::string_view text) : s_(text) {}

  std::optional<std::vector<FactEnvelope>> read() {
    std::vector<FactEnvelope> facts;
    facts.reserve(objects_in(s_.rest()));
    if (!s_.list('[', ']', [&] { return read_fact(facts.emplace_back()); })) return std::nullopt;
    if (s_.skip_ws()) return std::nullopt;  // only whitespace may follow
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
    if (!s_.eat('"')) return std::nullopt;
    auto is = [this](std::string_view quoted, Key key) -> std::optional<Key> {
      if (!s_.follows(quoted)) return std::nullopt;
      return key;
    };
    switch (s_.peek()) {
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
    unsigned seen = 0;
    const bool read = s_.list('{', '}', [&] {
      auto key = this->key();
      if (!key || !s_.eat(':') || (seen & (1u << *key))) return false;
      seen |= 1u << *key;
      return read_member(*key, f);
    });
    constexpr unsigned kRequired =
        (1u << Path) | (1u << Value) | (1u << Class) | (1u << SourceId) | (1u << Observed);
    return read && (seen & kRequired) == kRequired;
  }

  bool read_member(Key key, FactEnvelope& f) {
    switch (key) {
      case Path: return assign(f.path);
      case SourceId: return assign(f.source_id);
      case Value: return value(f.value);
      case Class: {
        auto s = s_.string();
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
      case Expires: return s_.null() || timestamp(f.expires_at.emplace());
      case Evidence: return s_.null() || assign(f.evidence_ref.emplace());
      case Signature: return s_.null() || assign(f.signature.emplace());
    }
    return false;
  }

  // `out` is fresh (each key is read once), so appending is assigning, without the
  // general replacement.
  bool assign(std::string& out) {
    auto s = s_.string();
    if (!s) return false;
    out.append(s->data(), s->size());
    return true;
  }

  // The facts of one document are mostly observed at one instant, so the text of the last
  // instant read is kept with it. An empty text, which is no instant, means none is kept yet.
  bool timestamp(Timestamp& out) {
    auto s = s_.string();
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
    if (s_.next_is('"')) {
      auto s = s_.string();
      if (!s) return false;
      out = json::Value(*s);
      return true;
    }
    if (auto b = s_.boolean()) {
      out = json::Value(*b);
      return true;
    }
    return s_.null();  // out is already null
  }

  json::PlainScanner s_;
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
