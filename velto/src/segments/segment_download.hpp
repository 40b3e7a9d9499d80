// The upstream half of a segment fill. It runs in the filler, which already
// holds the key's filler role and an upstream slot: it fetches the resource,
// decides whether and for how long it may be stored, probes the first bytes
// (a disguising block, the media type, the size limit), prepares the disk
// copy, chooses how the requesting client reads the body (joining a LiveFill
// or through a bounded channel) and hands the rest of the body to a fill task
// of its own. The client gets its MISS reply as soon as the probe is done.
//
// Answers that are not a complete storable body are passed on unchanged and
// never stored. A prefetch gets no reply: it only warms the caches.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "packages/drevin/src/limiter.hpp"
#include "platform/client/client.hpp"
#include "platform/http/message.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/segments/segment_context.hpp"
#include "velto/src/segments/segment_fill.hpp"
#include "velto/src/segments/segment_fill_task.hpp"
#include "velto/src/core/stream_provider.hpp"

namespace velto::segments {

// An upstream answer's body as the fill task and the pass-through read it.
class ClientUpstreamBody final : public UpstreamBody {
 public:
  explicit ClientUpstreamBody(platform::client::Body body) : body_(std::move(body)) {}
  boost::asio::awaitable<std::expected<std::optional<std::string>, UpstreamFault>> next(
      std::chrono::steady_clock::duration wait_limit) override;

 private:
  platform::client::Body body_;
};

struct DownloadOrder {
  SegmentCacheKey key;
  std::string url;
  std::string accept;
  StreamProvider provider = StreamProvider::Megaplay;
  bool strip_prefix = false;
  bool prefetch = false;
};

// The MISS reply's "cache-control" for `remaining` seconds of freshness.
std::string miss_cache_control(std::optional<std::uint64_t> remaining);

// Whole seconds a response received now stays fresh: its lifetime less its
// age, less one more second for a fractional age; 0 when either is unknown
// or the age is past the lifetime.
std::uint64_t remaining_freshness(std::optional<std::uint64_t> lifetime, std::optional<CacheAge> age);

// A reply for the client, none (a prefetch, always), or why there is none.
// Takes over `outcome` and `permit`: they go on to the fill task or the reply
// body, or are released when the download ends early.
boost::asio::awaitable<Result<std::optional<platform::http::Response>>> download_segment(
    const SegmentContext& context, DownloadOrder order, OutcomeGuard outcome, drevin::CapacityPermit permit);

}  // namespace velto::segments
