#include "formatter/source_text.h"

#include <charconv>
#include <cmath>

#include "support/decimal.h"

namespace tev::formatter {

namespace {

bool reads_back(const std::string& text, double value) {
  auto decimal = support::Decimal::parse(text);
  return decimal && decimal->to_double() == value;
}

}  // namespace

// Source text for a number that the parser turns back into exactly `value`. Numbers are read
// as decimals and then converted, and that conversion is not always the nearest double, so the
// shortest digits may come back one unit off; then fixed forms with more places, and their
// neighbours in the last place, are tried.
std::string number_text(double value, std::string preferred) {
  if (!std::isfinite(value)) return preferred;
  if (preferred.find('e') == std::string::npos && reads_back(preferred, value)) return preferred;
  // The largest decimals round to 2^96, whose own digits no longer fit a decimal.
  if (std::fabs(value) >= 0x1p96) {
    auto largest = support::Decimal::from_parts(support::Decimal::kMaxMantissa, value < 0, 0);
    if (largest && reads_back(largest->to_string(), value)) return largest->to_string();
  }
  std::string shortest = support::double_plain_text(value);
  if (reads_back(shortest, value)) return shortest;
  char buffer[512];
  for (int places = 0; places <= 28; ++places) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
    if (result.ec != std::errc()) break;
    std::string text(buffer, result.ptr);
    if (reads_back(text, value)) return text;
    auto decimal = support::Decimal::parse(text);
    auto step = support::Decimal::from_parts(1, false, places);
    if (!decimal || !step) continue;
    for (auto neighbour : {decimal->checked_add(*step), decimal->checked_sub(*step)}) {
      if (neighbour && reads_back(neighbour->to_string(), value)) return neighbour->to_string();
    }
  }
  return shortest;
}

bool has_time_shape(std::string_view t) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto digits = [&](std::size_t at, std::size_t count) {
    if (at + count > t.size()) return false;
    for (std::size_t i = at; i < at + count; ++i) {
      if (!is_digit(t[i])) return false;
    }
    return true;
  };
  if (t.size() < 20) return false;
  if (!digits(0, 4) || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2) ||
      t[10] != 'T' || !digits(11, 2) || t[13] != ':' || !digits(14, 2) || t[16] != ':' ||
      !digits(17, 2)) {
    return false;
  }
  if (t.size() == 20) return t[19] == 'Z';
  return t.size() == 25 && (t[19] == '+' || t[19] == '-') && digits(20, 2) && t[22] == ':' &&
         digits(23, 2);
}

}  // namespace tev::formatter
