// Reads a whole upstream answer (playlist, JSON, page) into memory, guarded
// against a rate-limit answer (never read), a body larger than the caller's
// limit (refused before or while reading) and a body that trickles in (one
// deadline for the whole read) or stops (a limit on each wait).
#pragma once

#include "platform/client/client.hpp"
#include "velto/src/errors/stream_error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace velto::upstream {

struct BodyReaderConstants {
  std::chrono::milliseconds deadline{30'000};
  // The longest wait for the next piece once the answer has begun; a body
  // that stops for longer is given up (Upstream) before the whole deadline.
  std::chrono::milliseconds per_read = std::chrono::milliseconds::max();
};

using SharedBody = std::shared_ptr<const std::string>;

// 429: RateLimited unread. An announced (undecoded) length over `limit`:
// TooLarge unread. Collected bytes passing `limit`: TooLarge. A read error or
// the deadline: Upstream. Every other status is read like a success; the
// caller judges it.
boost::asio::awaitable<Result<SharedBody>> read_upstream_body(platform::client::Response response, std::uint64_t limit,
                                                              BodyReaderConstants constants = {});

}  // namespace velto::upstream
