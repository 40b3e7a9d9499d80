#include "portun/src/orvo/app/request_input.hpp"

#include "platform/text/weburl.hpp"

namespace orvo {

QueryPairs parse_query_pairs(std::optional<std::string_view> query) {
  QueryPairs pairs;
  if (!query) return pairs;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(platform::weburl::form_decode(name), platform::weburl::form_decode(value));
  }
  return pairs;
}

std::optional<std::uint64_t> parse_positive_id(std::optional<std::string_view> text) {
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
