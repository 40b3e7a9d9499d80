/*
 * Reads query strings through the platform's form parser and ids digit by digit.
 */
#include "portun/src/orvo/request/request_input.hpp"

#include "platform/text/form_pairs.hpp"

namespace orvo {

QueryPairs parse_query_pairs(std::optional<std::string_view> query) {
  if (!query) return {};
  return platform::weburl::form_pairs(*query);
}

std::optional<std::uint64_t> parse_positive_id(std::optional<std::string_view> text) {
  // Fifteen digits stay below 10^15, so the sum below cannot overflow; "007" gives 7 and "000" is
  // refused.
  if (!text || text->empty() || text->size() > 15) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

}  // namespace orvo
