// One cover from its image host: a GET on the engine's media client, checked
// before and while the body is read, so that only a whole image of an
// accepted type and size ever comes back.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/client/client.hpp"
#include "velto/src/cover/cover_failure.hpp"

namespace velto::cover {

// The largest cover body taken from a host (5 MiB); also the disk lookup's
// size limit.
inline constexpr std::uint64_t kCoverMaxBytes = 5'242'880;

struct FetchedCover {
  std::string content_type;  // the host's value, parameters included
  std::string body;          // never empty, at most kCoverMaxBytes
};

// The request of a cover: "referer" names the AniList site, "accept" is the
// page's own when it sent a readable one (else the client's default).
platform::client::Request cover_request(std::string url, std::optional<std::string_view> page_accept);

// Fetches `url`; the first failed test decides the failure. A request without
// a range that is answered with a part (206 or "content-range") is no cover.
boost::asio::awaitable<std::expected<FetchedCover, CoverFailure>> fetch_cover(
    const platform::client::Client& client, platform::client::Request request);

}  // namespace velto::cover
