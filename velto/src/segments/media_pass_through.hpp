// Requests the caches must not answer (conditional ones, ones refusing
// cached answers, and ranged or HEAD requests of what is not cached) go
// straight to the upstream resource, one transfer per request under the
// shared upstream capacity, nothing read from or written to a cache.
//
// A source that may hide its media behind a 252-byte block is probed first
// (its first 441 bytes): the block is then cut out of the body, the client's
// range is shifted past it, and lengths and ranges are told in media bytes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string_view>

#include "platform/http/message.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/segments/segment_context.hpp"
#include "velto/src/core/stream_provider.hpp"

namespace velto::segments {

struct PassThroughRequest {
  std::string_view url;
  std::string_view accept;
  StreamProvider provider = StreamProvider::Megaplay;
  bool strip_prefix = false;
  platform::http::Verb method = platform::http::Verb::get;
  const RequestHeaders& headers;
};

boost::asio::awaitable<Result<platform::http::Response>> pass_through_media(const SegmentContext& context,
                                                                            PassThroughRequest request);

}  // namespace velto::segments
