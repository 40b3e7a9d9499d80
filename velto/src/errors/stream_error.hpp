// The seven ways a stream request can fail, shared by every part of the engine
// so that a kind produced deep inside reaches the player unchanged. The order
// is fixed: reply tables are indexed by it.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace velto {

enum class StreamErrorKind : std::uint8_t {
  Invalid = 0,
  Stale = 1,
  NotFound = 2,
  Upstream = 3,
  RateLimited = 4,
  Busy = 5,
  TooLarge = 6,
};

// What every fallible step of the engine returns: the value, or the kind the
// player is told.
template <class T>
using Result = std::expected<T, StreamErrorKind>;

// The variant name, as log events print it.
constexpr std::string_view to_string(StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::Invalid: return "Invalid";
    case StreamErrorKind::Stale: return "Stale";
    case StreamErrorKind::NotFound: return "NotFound";
    case StreamErrorKind::Upstream: return "Upstream";
    case StreamErrorKind::RateLimited: return "RateLimited";
    case StreamErrorKind::Busy: return "Busy";
    case StreamErrorKind::TooLarge: return "TooLarge";
  }
  return "Upstream";
}

}  // namespace velto

namespace platform::sync {
template <typename E>
struct CancelledError;
}  // namespace platform::sync

// A caller that is cancelled while it waits for a shared load gets this kind;
// it has gone away, so nobody reads it as an answer.
template <>
struct platform::sync::CancelledError<velto::StreamErrorKind> {
  static velto::StreamErrorKind make() { return velto::StreamErrorKind::Upstream; }
};
