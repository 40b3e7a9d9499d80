/*
 * Treats arbitrary bytes as a query string, reads them into pairs and tries these pairs on the
 * five catalogue routes. A refusal is a normal outcome; what is checked is that an accepted value
 * keeps its promised form. An accepted route is also mapped a second time from its own upstream
 * query, which must give the same path and key.
 */
#include "platform/text/percent.hpp"
#include "portun/src/orvo/request/request_input.hpp"
#include "portun/src/orvo/catalogue/route.hpp"
#include "portun/tests/orvo/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace orvo::fuzz {
namespace {

using velto::fuzz::require;

void check_pairs(const QueryPairs& pairs) {
  for (const auto& [key, value] : pairs) {
    require(platform::text::is_valid_utf8(key) && platform::text::is_valid_utf8(value), "a query text not UTF-8");
    if (const auto id = parse_positive_id(value)) require(*id >= 1, "an id of zero");
  }
}

// The catalogue request a route sends is itself a query the route accepts,
// and reads back to the same request and cache key: what was checked once
// stays checked, and equal requests share one entry.
void check_route(std::string_view name, const QueryPairs& pairs) {
  const auto route = map_watch_route(name, pairs);
  if (!route) return;
  const std::string_view path = route->upstream_path;
  require(path.starts_with("/api/"), "a catalogue path outside the API");
  // The cast matters where char is signed: a byte from 0x80 up would be negative there and wrongly
  // count as a control byte.
  require(std::ranges::none_of(path, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '#'; }),
          "a catalogue path with a blank, a control byte or a fragment");
  const auto question = path.find('?');
  // A path without a question mark, such as that of home, is read back as having no query rather
  // than an empty one.
  const auto again_pairs =
      parse_query_pairs(question == std::string_view::npos ? std::nullopt : std::optional(path.substr(question + 1)));
  const auto again = map_watch_route(name, again_pairs);
  require(again.has_value(), "a route refuses its own catalogue query");
  require(again->upstream_path == route->upstream_path, "a catalogue query that reads back differently");
  require(again->cache_key == route->cache_key, "a cache key that changes when its query is read back");
}

}  // namespace

int orvo_queries(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const QueryPairs pairs = parse_query_pairs(query);
  check_pairs(pairs);
  for (const std::string_view name : {"home", "search", "season", "details", "discover"}) check_route(name, pairs);
  const auto page = parse_watch_page(find_page_value(pairs));
  // No value means the page text was refused, which is fine for arbitrary input; the range binds
  // accepted pages.
  require(!page || (*page >= 1 && *page <= 500), "a page out of range");
  const auto id = parse_watch_id(find_query_value(pairs, "id"));
  // Ten digits are enough for the largest id, 4294967295, and a leading zero would give one id two
  // spellings.
  require(!id || (!id->empty() && id->front() != '0' && id->size() <= 10), "a malformed catalogue id");
  return 0;
}

}  // namespace orvo::fuzz

#ifdef NALVO_FUZZ_ORVO_QUERIES
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return orvo::fuzz::orvo_queries(data, size);
}
#endif
