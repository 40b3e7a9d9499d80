#include "velto/src/providers/movy/json_numbers.hpp"

#include "velto/src/hls/attributes.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace velto {

std::optional<std::uint32_t> json_u32(const nlohmann::json& value) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number <= kMax) return static_cast<std::uint32_t>(number);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= 0 && number <= static_cast<std::int64_t>(kMax)) return static_cast<std::uint32_t>(number);
    return std::nullopt;
  }
  if (value.is_string()) return hls::parse_decimal_u32(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::uint32_t> json_u32(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  return json_u32(*value);
}

}  // namespace velto
