// How many episodes an anime has, and its episode list, by MyAnimeList id.
//
// The count path answers from what the service already knows (a cached
// list, a cached count, the "Self" entry of cached relations) before it asks
// anyone; when it must ask, Jikan's record gets a head start and AniList's
// airing data joins the race only when Jikan is slow or has no count, and
// Jikan's episode pages are the last resort. The list path reads every
// Jikan episode page beside Jikan's count.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/message.hpp"
#include "portun/src/orvo/state/state.hpp"

namespace orvo {

extern const std::string_view kAnilistAiredCountQuery;

std::string episode_count_failure_key(std::uint64_t mal_id);  // "episode-count:21"
std::string episode_list_failure_key(std::uint64_t mal_id);   // "episodes:21"

// The whole reply: 200 {"count", "episodes"} (no episodes on the count
// path), or 502 with the same members beside "error".
boost::asio::awaitable<platform::http::Response> lookup_anime_episodes(MetadataState& state, std::uint64_t mal_id,
                                                                       bool count_only);

// AniList's count of episodes aired or planned; 0 when it gives none, fails
// or takes longer than its bound.
boost::asio::awaitable<std::int64_t> fetch_next_airing_episode(MetadataState& state, std::uint64_t mal_id);

}  // namespace orvo
