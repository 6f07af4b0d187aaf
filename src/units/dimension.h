#pragma once
// What a unit measures: seven fixed dimensions or a custom one named in source.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tev::units {

class Dimension {
 public:
  enum class Kind { Mass, Length, Volume, Currency, Time, Temperature, Count, Custom };

  constexpr Dimension(Kind kind = Kind::Count) : kind_(kind) {}  // NOLINT: implicit on purpose
  static Dimension custom(std::string text);

  // ASCII-lower-cases the text; "mass" .. "count" give the fixed kinds, anything else a
  // custom dimension holding the lower-cased text. No trimming; never fails.
  static Dimension parse(std::string_view text);

  Kind kind() const { return kind_; }
  bool is_custom() const { return kind_ == Kind::Custom; }
  // Empty unless custom.
  const std::string& custom_text() const { return custom_; }

  // "Mass", ..., "Count", or "Custom" for a custom dimension.
  std::string_view variant_name() const;
  // "Mass", ..., "Count", or the custom text itself.
  std::string to_string() const;
  // "Mass", ..., or Custom("text") with the text quoted and escaped as a debug string.
  std::string debug_fmt() const;

  friend bool operator==(const Dimension&, const Dimension&) = default;

 private:
  Kind kind_;
  std::string custom_;
};

}  // namespace tev::units

namespace tev {
using units::Dimension;
}

template <>
struct std::hash<tev::units::Dimension> {
  std::size_t operator()(const tev::units::Dimension& d) const noexcept {
    return std::hash<std::string>{}(d.custom_text()) ^ static_cast<std::size_t>(d.kind());
  }
};
