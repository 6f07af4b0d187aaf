#include "support/find_text.h"

#include <algorithm>
#include <cstring>

namespace tev::support {

namespace {

using Index = std::ptrdiff_t;

// The position just before the maximal suffix of x[0, m) under the byte order (`reversed`: its
// reverse), so -1 when the suffix is the whole needle; that suffix's period in `period`.
Index maximal_suffix(const unsigned char* x, Index m, bool reversed, Index& period) {
  Index start = -1;
  Index j = 0;
  Index k = 1;
  period = 1;
  while (j + k < m) {
    const unsigned char a = x[j + k];
    const unsigned char b = x[start + k];
    if (reversed ? a > b : a < b) {
      j += k;
      k = 1;
      period = j - start;
    } else if (a == b) {
      if (k != period) {
        ++k;
      } else {
        j += period;
        k = 1;
      }
    } else {
      start = j;
      j = start + 1;
      k = period = 1;
    }
  }
  return start;
}

// The first position j in [from, last] with y[j + offset] == c, or a position past `last`.
Index next_candidate(const unsigned char* y, Index from, Index last, Index offset,
                     unsigned char c) {
  if (from > last) return from;
  const void* hit = std::memchr(y + from + offset, c, static_cast<std::size_t>(last - from + 1));
  if (hit == nullptr) return last + 1;
  return static_cast<const unsigned char*>(hit) - y - offset;
}

std::size_t two_way(const unsigned char* y, Index n, const unsigned char* x, Index m) {
  Index p = 0;
  Index q = 0;
  const Index i1 = maximal_suffix(x, m, false, p);
  const Index i2 = maximal_suffix(x, m, true, q);
  // The critical factorisation x = x[0, ell] x[ell + 1, m), and the period of x if it is
  // periodic there.
  const Index ell = i1 > i2 ? i1 : i2;
  Index period = i1 > i2 ? p : q;
  const Index last = n - m;  // the last position the needle can start at
  const unsigned char first_right = x[ell + 1];
  Index j = 0;
  if (std::memcmp(x, x + period, static_cast<std::size_t>(ell + 1)) == 0) {
    // Periodic: after a match of the right part, the `memory` bytes that overlap the next
    // window are known to match already.
    Index memory = -1;
    while (j <= last) {
      if (memory < 0 && y[j + ell + 1] != first_right) {
        j = next_candidate(y, j + 1, last, ell + 1, first_right);
        continue;
      }
      Index i = std::max(ell, memory) + 1;
      while (i < m && x[i] == y[i + j]) ++i;
      if (i >= m) {
        i = ell;
        while (i > memory && x[i] == y[i + j]) --i;
        if (i <= memory) return static_cast<std::size_t>(j);
        j += period;
        memory = m - period - 1;
      } else {
        j += i - ell;
        memory = -1;
      }
    }
  } else {
    period = std::max(ell + 1, m - ell - 1) + 1;
    while (j <= last) {
      if (y[j + ell + 1] != first_right) {
        j = next_candidate(y, j + 1, last, ell + 1, first_right);
        continue;
      }
      Index i = ell + 2;
      while (i < m && x[i] == y[i + j]) ++i;
      if (i >= m) {
        i = ell;
        while (i >= 0 && x[i] == y[i + j]) --i;
        if (i < 0) return static_cast<std::size_t>(j);
        j += period;
      } else {
        j += i - ell;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t find_text_two_way(std::string_view text, std::string_view needle) noexcept {
  const std::size_t n = text.size();
  const std::size_t m = needle.size();
  if (m == 0) return 0;
  if (m > n) return std::string_view::npos;
  if (m == 1) return text.find(needle[0]);
  return two_way(reinterpret_cast<const unsigned char*>(text.data()), static_cast<Index>(n),
                 reinterpret_cast<const unsigned char*>(needle.data()), static_cast<Index>(m));
}

}  // namespace tev::support
