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
#include <optional>
#include <string>
#include <string_view>

#include "portun/src/orvo/records/anime_records.hpp"
#include "portun/src/orvo/state/state.hpp"

namespace orvo {

extern const std::string_view kAnilistAiredCountQuery;

std::string episode_count_failure_key(std::uint64_t mal_id);  // "episode-count:21"
std::string episode_list_failure_key(std::uint64_t mal_id);   // "episodes:21"

// The count, 1 or more, when a cache or an outside service knows it.
// Anything else says no count is known: 0, or the count a kept list states
// when that is below 1 (the list path answers such a list as it is).
boost::asio::awaitable<std::int64_t> lookup_episode_count(MetadataState& state, std::uint64_t mal_id);

// The episodes with the count decided for them; nothing when neither the
// pages nor Jikan's record gave a count (a failure remembered, the limiter's
// refusal and an abandoned lookup included).
boost::asio::awaitable<std::optional<EpisodeList>> lookup_episode_list(MetadataState& state, std::uint64_t mal_id);

// AniList's count of episodes aired or planned; 0 when it gives none, fails
// or takes longer than its bound.
boost::asio::awaitable<std::int64_t> fetch_next_airing_episode(MetadataState& state, std::uint64_t mal_id);

}  // namespace orvo
