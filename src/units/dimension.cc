/*
 * Maps dimension text to a Kind by index into kWords, whose order must match the enum, and renders
 * a Dimension by the same index into kNames.
 */
#include "units/dimension.h"

#include "support/debug_text.h"

namespace tev::units {
namespace {

constexpr std::string_view kNames[] = {"Mass", "Length",      "Volume", "Currency",
                                       "Time", "Temperature", "Count",  "Custom"};
// No entry for Custom: the text "custom" parses to a custom dimension holding "custom".
constexpr std::string_view kWords[] = {"mass", "length",      "volume", "currency",
                                       "time", "temperature", "count"};

}  // namespace

Dimension Dimension::custom(std::string text) {
  Dimension d(Kind::Custom);
  d.custom_ = std::move(text);
  return d;
}

Dimension Dimension::parse(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::size_t i = 0; i < std::size(kWords); ++i) {
    if (lower == kWords[i]) return Dimension(static_cast<Kind>(i));
  }
  // So "Kg" yields custom text "kg".
  return custom(std::move(lower));
}

std::string_view Dimension::variant_name() const { return kNames[static_cast<int>(kind_)]; }

std::string Dimension::to_string() const {
  // A custom dimension prints its text alone, so custom "Mass" and Kind::Mass give the same
  // string.
  return is_custom() ? custom_ : std::string(variant_name());
}

std::string Dimension::debug_fmt() const {
  if (!is_custom()) return std::string(variant_name());
  return "Custom(" + support::debug_quoted(custom_) + ")";
}

}  // namespace tev::units
