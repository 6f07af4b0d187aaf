/*
 * Turns an expression tree into a byte stream and feeds it to an XXH64 digest. HashBytes is a walk
 * visitor. `enter` writes each node's kind and leading fields, and `leave` writes the fields that
 * follow its children. Right after a collection child, the parent's presence markers are written,
 * so optional parts are marked where they sit. Bytes pass to StableHasher in 64 KiB chunks,
 * StableHasher buffers again before updating XXH64, and `digest` flushes first.
 */
#include <xxhash.h>

#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/writer.h"
#include "language/normalize.h"
#include "language/traversal.h"

namespace tev::policy {

namespace {

using E = Expression;

// Writes low byte first on every host, so 1 becomes 01 00 00 00 00 00 00 00 and the digest does
// not depend on the platform's byte order.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The 0xFF terminator, a byte UTF-8 text never contains, keeps adjacent fields apart: "ab","c" and
// "a","bc" give different streams.
void put_s(std::string& out, std::string_view t) {
  out.append(t);
  out.push_back(static_cast<char>(0xFF));
}

// The byte stream of a tree, node by node: each node's kind and own fields, its children's
// streams in field order, with a marker for each optional part.
class HashBytes {
 public:
  explicit HashBytes(StableHasher& hasher) : hasher_(hasher) {}
  // Hands over what is still held.
  void finish() { hasher_.update(bytes_); }

  Visit enter(const E& e, Place) {
    put_u64(bytes_, static_cast<std::uint64_t>(e.kind()));
    std::visit([&](const auto& n) { opening(n); }, e.node);
    return Visit::Children;
  }

  // Cast's target and a comprehension's target unit come only here, after the children's bytes.
  // Once the buffer reaches kChunk it is handed over, so memory stays bounded on large trees.
  void leave(const E& e, Place at) {
    if (const auto* c = e.get_if<E::Cast>()) {
      put_s(bytes_, c->target_type);
    } else if (const auto* a = e.get_if<E::AggregationComprehension>()) {
      put_optional(a->target_unit);
    }
    // The marker comes before the parent's next child. In a GroupBy, the filter bit therefore says
    // whether filter bytes follow before the key's.
    if (at.parent != nullptr && at.field == ChildField::Collection) after_collection(*at.parent);
    if (bytes_.size() >= kChunk) {
      hasher_.update(bytes_);
      bytes_.clear();
    }
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;

  // A 0/1 tag comes first, so an absent text and an empty one hash differently.
  void put_optional(const std::optional<std::string>& text) {
    put_u64(bytes_, text ? 1 : 0);
    if (text) put_s(bytes_, *text);
  }

  void opening(const E::Literal& n) { put_s(bytes_, json::to_string(n.value)); }
  void opening(const E::QuantityLiteral& n) {
    put_s(bytes_, n.value.to_string());
    put_s(bytes_, n.unit);
  }
  void opening(const E::TimeLiteral& n) { put_s(bytes_, n.text); }
  void opening(const E::IntervalLiteral& n) {
    put_s(bytes_, n.start);
    put_s(bytes_, n.end);
  }
  void opening(const E::Variable& n) { put_s(bytes_, n.name); }
  void opening(const E::GroupBy& n) { put_s(bytes_, n.variable); }
  void opening(const E::Binary& n) { put_u64(bytes_, static_cast<std::uint64_t>(n.op)); }
  void opening(const E::Unary& n) { put_u64(bytes_, static_cast<std::uint64_t>(n.op)); }
  void opening(const E::Cast&) {}
  void opening(const E::Quantifier& n) {
    put_u64(bytes_, static_cast<std::uint64_t>(n.quantifier));
    put_s(bytes_, n.variable);
  }
  void opening(const E::MemberAccess& n) {
    put_s(bytes_, n.object);
    put_s(bytes_, n.member);
  }
  void opening(const E::Aggregation& n) { put_u64(bytes_, static_cast<std::uint64_t>(n.function)); }
  void opening(const E::AggregationComprehension& n) {
    put_u64(bytes_, static_cast<std::uint64_t>(n.function));
    put_s(bytes_, n.variable);
  }

  // The markers and fields that stand between a collection and the rest of its parent.
  void after_collection(const E& parent) {
    if (const auto* g = parent.get_if<E::GroupBy>()) {
      bytes_.push_back(g->filter ? '\x01' : '\x00');
    } else if (const auto* a = parent.get_if<E::Aggregation>()) {
      put_optional(a->field);
      bytes_.push_back(a->filter ? '\x01' : '\x00');
    } else if (const auto* c = parent.get_if<E::AggregationComprehension>()) {
      bytes_.push_back(c->window ? '\x01' : '\x00');
      if (c->window) {
        put_u64(bytes_, c->window->duration);
        put_s(bytes_, c->window->unit);
      }
    }
  }

  StableHasher& hasher_;
  std::string bytes_;
};

}  // namespace

// The seed is fixed at 0, so equal streams give equal digests in every process. A failed state
// allocation is reported as bad_alloc.
StableHasher::StableHasher() : state_(XXH64_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
  XXH64_reset(static_cast<XXH64_state_t*>(state_), 0);
}
StableHasher::~StableHasher() { XXH64_freeState(static_cast<XXH64_state_t*>(state_)); }

void StableHasher::flush() {
  if (buffer_.empty()) return;
  XXH64_update(static_cast<XXH64_state_t*>(state_), buffer_.data(), buffer_.size());
  buffer_.clear();
}

void StableHasher::update(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= 1 << 16) flush();
}

// Buffered bytes below the flush size would otherwise be left out of the result.
std::uint64_t StableHasher::digest() {
  flush();
  return XXH64_digest(static_cast<XXH64_state_t*>(state_));
}

// `finish` is needed because `leave` only hands over full chunks; without it the tail of the
// stream would be lost.
void hash_normalized(const Expression& expression, StableHasher& hasher) {
  HashBytes bytes(hasher);
  walk_with(expression, bytes);
  bytes.finish();
}

}  // namespace tev::policy
