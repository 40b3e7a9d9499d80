#include "velto/src/surface/proxy_address.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/sources/stream_query.hpp"

#include <charconv>
#include <limits>

namespace velto::surface {

std::optional<std::int32_t> parse_variant_index(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Magnitude first, so "-2147483648" fits while "2147483648" does not.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  const auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

std::optional<std::uint64_t> parse_unsigned_index(std::string_view text) {
  return hls::parse_decimal_u64(text);
}

Result<std::optional<std::int32_t>> query_variant(std::string_view target) {
  const auto value = query_value(target, key::kVariant);
  if (!value) return std::nullopt;
  if (auto index = parse_variant_index(*value)) return index;
  return std::unexpected(StreamErrorKind::Invalid);
}

Result<std::optional<std::uint64_t>> query_unsigned(std::string_view target, std::string_view name) {
  const auto value = query_value(target, name);
  if (!value) return std::nullopt;
  if (auto index = parse_unsigned_index(*value)) return index;
  return std::unexpected(StreamErrorKind::Invalid);
}

}  // namespace velto::surface
