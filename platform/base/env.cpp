/*
 * Wraps the process environment or a fixed map as a lookup function, and parses looked-up text
 * strictly as unsigned decimal.
 */
#include "platform/base/env.hpp"

#include <cstdlib>

namespace platform::env {

Lookup process_lookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Lookup table_lookup(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps: 1844674407370955161 accepts a final 5,
    // which gives UINT64_MAX, but not a 6.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint64_t> get_u64(const Lookup& lookup, std::string_view name) {
  auto value = lookup(name);
  // Callers cannot tell an unset variable from a malformed one.
  if (!value) return std::nullopt;
  return parse_u64(*value);
}

}  // namespace platform::env
