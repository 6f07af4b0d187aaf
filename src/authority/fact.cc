#include "authority/fact.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tev::authority {

namespace {

// The usual facts document in one pass: an array of objects whose keys are the flat members,
// each at most once, strings plain printable ASCII, values strings or literals. It gives up
// (nullopt) on anything else, and the generic reader then reads the document from the start,
// so every error, and every unusual but valid form, is read exactly as before.
class PlainFactsReader {
 public:
  explicit PlainFactsReader(std::string_view text) : t_(text) {}

  std::optional<std::vector<FactEnvelope>> read() {
    std::vector<FactEnvelope> facts;
    facts.reserve(static_cast<std::size_t>(std::count(t_.begin(), t_.end(), '{')));
    if (!eat('[')) return std::nullopt;
    if (!at_end_of('[')) {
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

  static std::optional<Key> key_of(std::string_view k) {
    auto is = [&](std::string_view name, Key key) -> std::optional<Key> {
      if (k == name) return key;
      return std::nullopt;
    };
    // confidence, lineage or an unknown key: the generic road
    switch (k.size()) {
      case 4: return is("path", Path);
      case 5: return is("value", Value);
      case 9: return k[1] == 'o' ? is("source_id", SourceId) : is("signature", Signature);
      case 10: return is("expires_at", Expires);
      case 11: return is("observed_at", Observed);
      case 12: return k[0] == 's' ? is("source_class", Class) : is("evidence_ref", Evidence);
      default: return std::nullopt;
    }
  }

  bool read_fact(FactEnvelope& f) {
    if (!eat('{')) return false;
    unsigned seen = 0;
    if (!at_end_of('{')) {
      do {
        auto k = string();
        if (!k || !eat(':')) return false;
        auto key = key_of(*k);
        if (!key || (seen & (1u << *key))) return false;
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
        for (std::size_t i = 0; i < kSourceClassNames.size(); ++i) {
          if (kSourceClassNames[i] == *s) {
            f.source_class = static_cast<SourceClass>(i);
            return true;
          }
        }
        return false;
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

  bool assign(std::string& out) {
    auto s = string();
    if (!s) return false;
    out.assign(*s);
    return true;
  }

  bool timestamp(Timestamp& out) {
    auto s = string();
    if (!s) return false;
    auto t = support::UtcTime::parse_rfc3339(*s);
    if (!t) return false;
    static_cast<support::UtcTime&>(out) = *t;
    return true;
  }

  bool value(json::Value& out) {
    if (!skip_ws()) return false;
    if (t_[i_] == '"') {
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
    if (!skip_ws() || t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  std::optional<std::string_view> string() {
    if (!eat('"')) return std::nullopt;
    const std::size_t start = i_;
    while (i_ < t_.size() && kPlain[static_cast<unsigned char>(t_[i_])]) ++i_;
    if (i_ == t_.size() || t_[i_] != '"') return std::nullopt;
    return t_.substr(start, i_++ - start);
  }

  // Bytes a string holds as they are: printable ASCII but the quote and the backslash.
  static constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
  }();

  // True when a byte is left after the whitespace.
  bool skip_ws() {
    while (i_ < t_.size() &&
           (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\t' || t_[i_] == '\r'))
      ++i_;
    return i_ < t_.size();
  }

  bool eat(char c) {
    if (!skip_ws() || t_[i_] != c) return false;
    ++i_;
    return true;
  }

  // After an opening bracket: the matching close right away is eaten.
  bool at_end_of(char open) { return eat(open == '[' ? ']' : '}'); }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

json::Result<std::vector<FactEnvelope>> FactEnvelope::from_json(std::string_view text) {
  if (auto facts = PlainFactsReader(text).read()) return std::move(*facts);
  return json::from_text<std::vector<FactEnvelope>>(text);
}

}  // namespace tev::authority
