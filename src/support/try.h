#pragma once
// Passing an error up. A core operation returns std::expected<T, XxxError>; a caller that has
// nothing to add to a failure hands it on unchanged with one of these, so that every such
// step reads the same and none can forget the return.
//
//   TEV_TRY(check(x));                    // a call (or an expected already in hand) without
//                                         // a value the caller needs
//   TEV_TRY_ASSIGN(out.name, read(node)); // stores the value, or returns the error
//
// The enclosing function's error type must be constructible from the callee's.

#include <expected>
#include <utility>

#define TEV_TRY(expr)                                                   \
  do {                                                                  \
    auto&& tev_try_ = (expr);                                           \
    if (!tev_try_) return std::unexpected(std::move(tev_try_.error())); \
  } while (0)

#define TEV_TRY_ASSIGN(out, expr)                                         \
  do {                                                                    \
    auto&& tev_try_ = (expr);                                             \
    if (!tev_try_) return std::unexpected(std::move(tev_try_.error()));   \
    out = std::move(*tev_try_);                                           \
  } while (0)
