/*
 * A tree is hashed to a 64-bit XXH64 value from a byte stream built only from its contents.
 * hash_pieces lays out each node as its kind tag and fields, in fixed-width or terminated form,
 * with child pointers standing where the children's bytes go. write_pieces walks those pieces and
 * passes the bytes to a StableHasher, which buffers them before feeding the XXH64 state.
 */
#include <xxhash.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/writer.h"
#include "policy/expression_pieces.h"
#include "policy/normalize.h"

namespace tev::policy {

namespace {

using E = Expression;

// Eight bytes are written, least significant first, whatever the host's byte order.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The 0xFF terminator keeps adjacent strings apart: ("ab", "c") and ("a", "bc") yield different
// streams.
void put_s(std::string& out, std::string_view t) {
  out.append(t);
  out.push_back(static_cast<char>(0xFF));
}

// The byte stream of one node with its children in place.
void hash_pieces(const E& e, std::vector<ExpressionPiece>& out) {
  std::string head;
  // Every node starts with its kind tag, so nodes of different kinds with equal fields still
  // differ.
  put_u64(head, static_cast<std::uint64_t>(e.kind()));
  std::visit(
      [&](const auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, E::Literal>) {
          put_s(head, json::to_string(n.value));
          out.emplace_back(std::move(head));
        } else if constexpr (std::is_same_v<T, E::QuantityLiteral>) {
          put_s(head, n.value.to_string());
          put_s(head, n.unit);
          out.emplace_back(std::move(head));
        } else if constexpr (std::is_same_v<T, E::TimeLiteral>) {
          put_s(head, n.text);
          out.emplace_back(std::move(head));
        } else if constexpr (std::is_same_v<T, E::IntervalLiteral>) {
          put_s(head, n.start);
          put_s(head, n.end);
          out.emplace_back(std::move(head));
        } else if constexpr (std::is_same_v<T, E::Variable>) {
          put_s(head, n.name);
          out.emplace_back(std::move(head));
        } else if constexpr (std::is_same_v<T, E::GroupBy>) {
          put_s(head, n.variable);
          out.emplace_back(std::move(head));
          out.emplace_back(n.collection.get());
          // The presence byte tells a group-by without a filter apart from one whose filter and
          // key would otherwise line up into the same stream.
          if (n.filter) {
            out.emplace_back(std::string(1, '\x01'));
            out.emplace_back(n.filter->get());
          } else {
            out.emplace_back(std::string(1, '\x00'));
          }
          out.emplace_back(n.key.get());
          out.emplace_back(n.condition.get());
        } else if constexpr (std::is_same_v<T, E::Binary>) {
          put_u64(head, static_cast<std::uint64_t>(n.op));
          out.emplace_back(std::move(head));
          out.emplace_back(n.left.get());
          out.emplace_back(n.right.get());
        } else if constexpr (std::is_same_v<T, E::Unary>) {
          put_u64(head, static_cast<std::uint64_t>(n.op));
          out.emplace_back(std::move(head));
          out.emplace_back(n.operand.get());
        } else if constexpr (std::is_same_v<T, E::Cast>) {
          out.emplace_back(std::move(head));
          out.emplace_back(n.operand.get());
          // The target type comes after the operand's bytes, as a separate piece.
          std::string tail;
          put_s(tail, n.target_type);
          out.emplace_back(std::move(tail));
        } else if constexpr (std::is_same_v<T, E::Quantifier>) {
          put_u64(head, static_cast<std::uint64_t>(n.quantifier));
          put_s(head, n.variable);
          out.emplace_back(std::move(head));
          out.emplace_back(n.collection.get());
          out.emplace_back(n.condition.get());
        } else if constexpr (std::is_same_v<T, E::MemberAccess>) {
          put_s(head, n.object);
          put_s(head, n.member);
          out.emplace_back(std::move(head));
        } else if constexpr (std::is_same_v<T, E::Aggregation>) {
          put_u64(head, static_cast<std::uint64_t>(n.function));
          out.emplace_back(std::move(head));
          out.emplace_back(n.collection.get());
          std::string mid;
          // The field's presence is written as a full eight-byte 1 or 0, and the filter's presence
          // byte follows in the same piece.
          if (n.field) {
            put_u64(mid, 1);
            put_s(mid, *n.field);
          } else {
            put_u64(mid, 0);
          }
          mid.push_back(n.filter ? '\x01' : '\x00');
          out.emplace_back(std::move(mid));
          if (n.filter) out.emplace_back(n.filter->get());
        } else {
          static_assert(std::is_same_v<T, E::AggregationComprehension>);
          put_u64(head, static_cast<std::uint64_t>(n.function));
          put_s(head, n.variable);
          out.emplace_back(std::move(head));
          out.emplace_back(n.collection.get());
          std::string window;
          if (n.window) {
            window.push_back('\x01');
            put_u64(window, n.window->duration);
            put_s(window, n.window->unit);
          } else {
            window.push_back('\x00');
          }
          out.emplace_back(std::move(window));
          out.emplace_back(n.predicate.get());
          out.emplace_back(n.projection.get());
          std::string tail;
          if (n.target_unit) {
            put_u64(tail, 1);
            put_s(tail, *n.target_unit);
          } else {
            put_u64(tail, 0);
          }
          out.emplace_back(std::move(tail));
        }
      },
      e.node);
}

}  // namespace

// The state is kept behind an untyped pointer and cast at each call; the seed is 0.
StableHasher::StableHasher() : state_(XXH64_createState()) {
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
  // Bytes are batched until at least 65536 (1 << 16) are pending, so small pieces do not each
  // reach XXH64_update.
  if (buffer_.size() >= 1 << 16) flush();
}

// Pending bytes are flushed first so that the digest covers everything passed to update.
std::uint64_t StableHasher::digest() {
  flush();
  return XXH64_digest(static_cast<XXH64_state_t*>(state_));
}

// The given tree is hashed as it stands. write_pieces is given hash_pieces as the node layout and
// a sink that forwards each byte run to the hasher.
void hash_normalized(const Expression& expression, StableHasher& hasher) {
  write_pieces(expression, hash_pieces, [&](std::string_view bytes) { hasher.update(bytes); });
}

}  // namespace tev::policy
