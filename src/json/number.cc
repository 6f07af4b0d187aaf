/*
 * Prints doubles in decimal from their shortest round-trip digits. shortest() reduces a value to a
 * digit string and an exponent k, and append_double and format_double_plain then place a decimal
 * point or an exponent around those digits, each with its own choice of layout.
 */
#include "json/number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tev::json {
namespace {

// Shortest round-trip digits of |d| (no leading/trailing zeros) and k with |d| = 0.digits x 10^k.
struct Decimal {
  char digits[24];
  int n = 0;
  int k = 0;
};

Decimal shortest(double d) {
  Decimal r;
  char buf[40];
  // With no precision given, to_chars emits the shortest digits that round-trip; the sign is
  // dropped here because the callers write it themselves.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  // buf: d[.ddd]e[+-]xx
  const char* p = buf;
  const char* end = res.ptr;
  const char* e = p;
  while (e < end && *e != 'e') ++e;
  for (const char* q = p; q < e; ++q)
    if (*q != '.') r.digits[r.n++] = *q;
  int exp = std::atoi(std::string(e + 1, end).c_str());
  while (r.n > 1 && r.digits[r.n - 1] == '0') --r.n;
  // Scientific d.ddd×10^exp equals 0.dddd×10^(exp+1), so for 1234.5 the text "1.2345e+03" gives
  // digits 12345 and k = 4.
  r.k = exp + 1;
  if (r.n == 1 && r.digits[0] == '0') r.k = 1;
  return r;
}

}  // namespace

void append_double(std::string& out, double d) {
  if (std::signbit(d)) out += '-';
  if (d == 0) {
    out += "0.0";
    return;
  }
  Decimal s = shortest(d);
  const int n = s.n, k = s.k;
  // For 100 the digits are "1" with k = 3, giving "100.0"; 1e-5 has k = -4 and gives "0.00001",
  // while 1e-6 (k = -5) and 1e17 (k = 18) take the exponent forms "1e-6" and "1e17".
  if (n <= k && k <= 16) {
    out.append(s.digits, n);
    out.append(k - n, '0');
    out += ".0";
  } else if (0 < k && k <= 16) {
    out.append(s.digits, k);
    out += '.';
    out.append(s.digits + k, n - k);
  } else if (-5 < k && k <= 0) {
    out += "0.";
    out.append(-k, '0');
    out.append(s.digits, n);
  } else {
    out += s.digits[0];
    if (n > 1) {
      out += '.';
      out.append(s.digits + 1, n - 1);
    }
    out += 'e';
    out += std::to_string(k - 1);
  }
}

std::string format_double(double d) {
  std::string s;
  append_double(s, d);
  return s;
}

std::string format_double_plain(double d) {
  std::string out;
  if (std::signbit(d)) out += '-';
  if (d == 0) {
    out += '0';
    return out;
  }
  if (!std::isfinite(d)) {
    out += std::isnan(d) ? "NaN" : "inf";
    return out;
  }
  Decimal s = shortest(d);
  const int n = s.n, k = s.k;
  if (k <= 0) {
    out += "0.";
    out.append(-k, '0');
    out.append(s.digits, n);
  } else if (k < n) {
    out.append(s.digits, k);
    out += '.';
    out.append(s.digits + k, n - k);
  } else {
    out.append(s.digits, n);
    out.append(k - n, '0');
  }
  return out;
}

}  // namespace tev::json
