// How the identity lookups reach Kitsu and the anikoto series API: one GET
// with the identity user agent and a 10 s limit, every failure read as no
// document; with the request constants and the path-segment rule that keeps
// an outside id inside its one segment.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/client/client.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

inline constexpr std::string_view kIdentityUserAgent = "sorel-anime-identity/1.0";
// The AniList Media selection of both identity queries.
inline constexpr std::string_view kIdentityMediaFields =
    "id idMal title { romaji english native } synonyms format season seasonYear episodes startDate { year } "
    "externalLinks { site url }";
inline constexpr std::chrono::seconds kIdentityRequestTimeout{10};

// `base` with `segment` percent-encoded as one more path segment, one '/'
// between them, the base's query and fragment kept after it; "." and ".."
// leave the base as it is. A base that is no address gets the segment
// appended as it is.
std::string append_path_segment(std::string_view base, std::string_view segment);

// The parsed document of a 2xx reply, or the failure of the shared fetch.
boost::asio::awaitable<std::expected<nlohmann::json, UpstreamError>> identity_fetch_json(
    const platform::client::Client& client, std::string address);

// identity_fetch_json for callers to whom every failure is the same: nothing.
boost::asio::awaitable<std::optional<nlohmann::json>> identity_get_json(const platform::client::Client& client,
                                                                        std::string address);

}  // namespace orvo
