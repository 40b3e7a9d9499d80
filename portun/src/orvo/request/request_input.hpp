// Reading what a request carries: its query string and its textual ids, one
// way for every route.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvo {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded as browsers read it: pieces split at '&'
// (empty ones skipped), each at its first '=', '+' as a space, %XX decoded
// ('%' without two hex digits kept), bad UTF-8 replaced by U+FFFD. Every pair,
// duplicates included, in input order; none for an absent query.
QueryPairs parse_query_pairs(std::optional<std::string_view> query);

// 1 to 15 ASCII digits, leading zeros allowed, not zero: the id; else none.
std::optional<std::uint64_t> parse_positive_id(std::optional<std::string_view> text);

}  // namespace orvo
