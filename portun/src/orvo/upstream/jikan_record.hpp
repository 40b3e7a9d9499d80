// The full MyAnimeList record of one anime as Jikan publishes it, shared by
// the relations, episode count and identity lookups: kept 600 s in the Jikan
// record cache, and concurrent misses for one id make one Jikan request.
// No limiter permit and no failure memory here: the callers keep those.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>

#include "portun/src/orvo/upstream/upstream_client.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

// The whole reply document (the anime under "data"); mismatch when "data" is
// not an object whose "mal_id" reads as the requested id (a blank reply
// included); otherwise the errors of jikan_get. Only matching records are kept.
boost::asio::awaitable<std::expected<nlohmann::json, UpstreamError>> fetch_jikan_anime(UpstreamClient& upstream,
                                                                                        std::uint64_t mal_id);

}  // namespace orvo
