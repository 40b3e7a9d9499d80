// AniList through its GraphQL endpoint: one paced call with bounded retries
// of rate-limit and server failures.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "portun/src/orvo/upstream/upstream_client.hpp"

namespace orvo {

struct AniListRequest {
  std::string query;                                     // the GraphQL document
  nlohmann::json variables = nlohmann::json::object();
  std::optional<std::string> user_agent;                 // sent as "user-agent" when given
  unsigned attempts = 1;                                 // requests in all; 0 counts as 1
  // The caller's own bound: no pacing slot is taken and no retry begins
  // past it, and no request runs beyond it.
  std::optional<Instant> deadline;
};

// Why a query gave no data: AniList said the record does not exist (a 404
// with its GraphQL error list, as it answers a Media id it does not know), or
// anything else went wrong.
enum class AniListFailure : std::uint8_t { not_found, failed };

// The "data" object of a 2xx reply that carries no non-empty "errors" array.
// The call waits once for the AniList pacer; retries after 429 and 5xx
// answers wait the reply's "retry-after" seconds (at most the cap of
// UpstreamTimings) or else 500 ms x (attempt + 1), and are not paced again.
boost::asio::awaitable<std::expected<nlohmann::json, AniListFailure>> query_anilist(UpstreamClient& upstream,
                                                                                   AniListRequest request);

// query_anilist for callers to whom every failure is the same: nothing.
boost::asio::awaitable<std::optional<nlohmann::json>> post_anilist_query(UpstreamClient& upstream,
                                                                         AniListRequest request);

// The wait before retry `attempt` + 1 after a reply that asked for one.
std::chrono::nanoseconds anilist_retry_wait(const UpstreamTimings& timings, unsigned attempt,
                                            const std::optional<std::string>& retry_after);

}  // namespace orvo
