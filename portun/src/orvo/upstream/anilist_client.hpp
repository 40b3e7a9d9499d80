// AniList through its GraphQL endpoint: one paced call with bounded retries
// of rate-limit and server failures.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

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

// The "data" object of a 2xx reply that carries no non-empty "errors" array;
// nothing in every other case (no code reaches the caller). The call waits
// once for the AniList pacer; retries after 429 and 5xx answers wait
// 500 ms x (attempt + 1) and are not paced again.
boost::asio::awaitable<std::optional<nlohmann::json>> post_anilist_query(UpstreamClient& upstream,
                                                                         AniListRequest request);

}  // namespace orvo
