// MyAnimeList data through the Jikan v4 API: one paced GET, the episode-list
// reader that walks every page, and the episode-count reader.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "portun/src/orvo/records/anime_records.hpp"
#include "portun/src/orvo/upstream/upstream_client.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

// Waits for the Jikan pacer (every Jikan request of the service starts at
// least its interval after the one before), then GETs the base address
// followed by `path` (which starts with '/') with "user-agent: Mozilla/5.0".
// The errors of get_upstream_json; timeout when no slot begins before
// `deadline`; unconfigured when Jikan has no address.
boost::asio::awaitable<std::expected<nlohmann::json, UpstreamError>> jikan_get(
    UpstreamClient& upstream, std::string_view path, std::optional<Instant> deadline = std::nullopt);

// The records of one episode page ("data" of objects, each with an integer
// "mal_id"), or nothing when the page is not a usable one.
std::optional<std::vector<EpisodeRecord>> read_episode_page(const nlohmann::json& page);

// The episodes read from an anime's listing, and whether every page the
// listing announced was read.
struct EpisodePages {
  std::vector<EpisodeRecord> episodes;
  bool complete = true;

  friend bool operator==(const EpisodePages&, const EpisodePages&) = default;
};

// The whole episode list, pages 1, 2, ... one after another while
// "pagination"."has_next_page" is true and the page is below
// "pagination"."last_visible_page" (when the reply names it: Jikan's
// has_next_page is sometimes true on the last page). Nothing when the first
// page fails or is not as expected, when the cap of records is held and yet
// another page is announced, or when the cap of pages is passed. A later page
// that fails or is not as expected (empty, naming another page number,
// repeating the page before) ends the walk: the pages read so far are kept,
// marked incomplete.
boost::asio::awaitable<std::optional<EpisodePages>> fetch_jikan_episode_list(UpstreamClient& upstream,
                                                                             std::uint64_t mal_id);

// "data"."episodes" of the anime's full record when it is 0 or more; 0 when it
// is unknown, whatever the reason.
boost::asio::awaitable<std::uint64_t> fetch_jikan_episode_count(UpstreamClient& upstream, std::uint64_t mal_id);

}  // namespace orvo
