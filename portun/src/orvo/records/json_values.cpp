/*
 * Reads loosely typed JSON and returns nothing, instead of throwing, when a value has the wrong
 * type. json_integer sends both floats and numeric strings through whole_float, so they meet the
 * same test. Lookups through member can be chained, because a missing step yields a null that the
 * readers turn into nothing.
 */
#include "portun/src/orvo/records/json_values.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text/trim.hpp"

namespace orvo {
namespace {

constexpr double kLargestExactInteger = 9007199254740991.0;  // 2^53 - 1

std::optional<std::int64_t> whole_float(double value) {
  // The magnitude test must precede the cast, which is undefined for doubles outside the int64
  // range. 21.0 gives 21; 21.5 gives nothing.
  if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > kLargestExactInteger) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

// An optional sign, digits, an optional fraction and exponent; "inf" and "nan"
// read as what they name, to be refused as not whole.
std::optional<double> decimal_number(std::string_view text) {
  // std::from_chars takes a minus but no plus, so the plus is removed here. The second sign check
  // stops "+-5" from reading as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed, so "12abc" is refused, not read as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> json_integer(const nlohmann::json& value) {
  // Tested first because is_number_integer is also true for unsigned values.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(n);
    }
    return whole_float(static_cast<double>(n));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return whole_float(value.get<double>());
  if (value.is_string()) {
    const std::string_view text = platform::text::trim_white_space(value.get_ref<const std::string&>());
    if (text.empty()) return std::nullopt;
    if (auto number = decimal_number(text)) return whole_float(*number);
  }
  return std::nullopt;
}

// The view borrows the string held in `value`, so it must not be used after that value changes or
// dies.
std::optional<std::string_view> json_str(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = platform::text::trim_white_space(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

const nlohmann::json& member(const nlohmann::json& value, std::string_view name) {
  // Static, so the returned reference stays valid after the call.
  static const nlohmann::json kNull;
  if (!value.is_object()) return kNull;
  auto it = value.find(name);
  return it == value.end() ? kNull : *it;
}

}  // namespace orvo
