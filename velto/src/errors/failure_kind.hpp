// What the player is told when a provider gave nothing to play, decided in
// one place: NotFound ("unavailable", said at once) when the provider
// answered and the same question brings the same answer; Upstream ("not
// answering", which the page waits out) when it did not answer and may
// come back. The playlist fetch, the readiness checks, the upstream request
// step and the playlist routes all ask here.
#pragma once

#include "velto/src/errors/stream_error.hpp"

#include <cstdint>
#include <variant>

namespace platform::client {
enum class ErrorKind;
}  // namespace platform::client

namespace velto {

// An answer whose status is not a success.
struct FailingStatus {
  int status = 0;
};

// An answer, read, with nothing a player can use in it.
enum class ContentFault : std::uint8_t {
  EmptyBody,          // no byte where a media file was asked for
  NotPlaylist,        // no playlist: empty, not UTF-8, or no "#EXTM3U" first (a web page, a byte order mark)
  NoPlayableSegment,  // a media playlist without a segment a player can place on a time line
  OverLimit,          // past a bound the engine holds a playlist to (its size, its number of slots)
};

using UpstreamFailure = std::variant<FailingStatus, platform::client::ErrorKind, ContentFault>;

// NotFound for 404 and 410, for a name that does not exist or that the
// resolver refuses, for an address the engine will not fetch (a refused
// socket, a redirect the policy refuses, a redirect loop), and for every
// content fault; Upstream for any other status (5xx after its retries, 403,
// 429), a resolver or connection that failed, a time-out, a broken answer.
StreamErrorKind failure_kind(const UpstreamFailure& failure);

// Whether a kind says that the provider did not answer (Upstream,
// RateLimited, Busy): asking again may bring an answer.
constexpr bool is_unanswered(StreamErrorKind kind) {
  return kind == StreamErrorKind::Upstream || kind == StreamErrorKind::RateLimited ||
         kind == StreamErrorKind::Busy;
}

}  // namespace velto
