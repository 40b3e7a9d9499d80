// The reply for an upstream answer passed on as it streams: the answers a
// download does not store, and the pass-through's. Its body holds the
// upstream slot until it ends, fails or is dropped, can drop bytes from the
// front (a disguising block) and can stop at an exact count.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>

#include "packages/drevin/src/limiter.hpp"
#include "platform/http/message.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/segments/segment_fill_task.hpp"

namespace velto::segments {

struct MediaReplyShape {
  std::uint64_t skip = 0;                // bytes dropped from the front of the upstream body
  std::optional<std::uint64_t> exact;    // the body delivers exactly this many bytes
  std::chrono::steady_clock::duration chunk_wait = std::chrono::seconds{30};
};

// A reply with `status` and `headers` whose body streams `upstream`.
platform::http::Response build_media_response(std::unique_ptr<UpstreamBody> upstream,
                                              std::optional<drevin::CapacityPermit> permit, std::uint16_t status,
                                              const HeaderMap& headers, MediaReplyShape shape = {});

// (start, end, total) of the first Content-Range value "bytes s-e/t"; none
// when it is missing, unreadable, "*" or inconsistent.
std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> parse_upstream_content_range(
    const HeaderMap& headers);

}  // namespace velto::segments
