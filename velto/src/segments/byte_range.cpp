#include "velto/src/segments/byte_range.hpp"

#include <string>

#include "velto/src/disk_cache/cache_rules.hpp"

namespace velto::segments {

std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t total) {
  constexpr std::string_view kUnit = "bytes=";
  if (!value.starts_with(kUnit)) return std::nullopt;
  const std::string_view rest = value.substr(kUnit.size());
  if (rest.find(',') != std::string_view::npos || total == 0) return std::nullopt;
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first_text = rest.substr(0, dash);
  const std::string_view last_text = rest.substr(dash + 1);

  if (first_text.empty()) {  // a suffix: the last n bytes
    auto n = parse_unsigned_decimal(last_text);
    if (!n || *n == 0) return std::nullopt;
    return ByteRange{*n > total ? 0 : total - *n, total - 1};
  }
  auto first = parse_unsigned_decimal(first_text);
  if (!first || *first >= total) return std::nullopt;
  std::uint64_t end = total - 1;
  if (!last_text.empty()) {
    auto last = parse_unsigned_decimal(last_text);
    if (!last) return std::nullopt;
    end = std::min(end, *last);
  }
  if (*first > end) return std::nullopt;
  return ByteRange{*first, end};
}

platform::http::Response range_not_satisfiable(std::uint64_t total) {
  auto reply = platform::http::Response::empty(platform::http::Status::range_not_satisfiable);
  reply.head.set("content-range", "bytes */" + std::to_string(total));
  return reply;
}

std::string content_range_value(ByteRange range, std::uint64_t total) {
  return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) + "/" + std::to_string(total);
}

}  // namespace velto::segments
