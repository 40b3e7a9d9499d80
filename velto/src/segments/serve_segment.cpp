#include "velto/src/segments/serve_segment.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "velto/src/segments/cache_key.hpp"
#include "velto/src/segments/cached_replies.hpp"
#include "velto/src/segments/media_pass_through.hpp"
#include "velto/src/segments/playlist_resources.hpp"
#include "velto/src/segments/segment_download.hpp"
#include "velto/src/segments/segment_prefetch.hpp"

namespace velto {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using namespace asio::experimental::awaitable_operators;
using segments::CacheStatus;
using segments::FillOutcome;
using segments::OutcomeGuard;
using segments::SegmentFill;

// One request's way through the caches, the running fill and the download.
struct SegmentRequest {
  const segments::SegmentContext& context;
  StreamStats& stats;
  SegmentCacheKey key;
  std::string_view address;
  std::string_view accept;
  StreamProvider provider;
  bool strip_prefix;
  const http::Request& request;
  // Set once the request has waited for another request's fill.
  bool coalesced = false;

  segments::ClientRequest client() const { return {request.method(), request.head}; }
  segments::PassThroughRequest pass() const {
    return {address, accept, provider, strip_prefix, request.method(), request.head};
  }

  std::optional<http::Response> from_memory(CacheStatus status) {
    const auto now = std::chrono::system_clock::now();
    auto entry = segments::fresh_memory_entry(context, key, now);
    if (!entry) return std::nullopt;
    stats.segment_memory_hits.add();
    if (auto& disk = context.delivery.disk)
      segments::touch_cache_file(*disk, segments::cache_file_path(disk->folder, key));
    return segments::respond_from_memory(entry, client(), status, stats, now);
  }

  asio::awaitable<std::optional<Result<platform::http::Response>>> from_disk(CacheStatus status) {
    auto& disk = context.delivery.disk;
    if (!disk) co_return std::nullopt;
    const auto& tuning = context.tuning;
    auto entry = co_await segments::lookup_disk_entry(*disk, key, tuning.max_entry_bytes, tuning.disk_cache_ttl_secs);
    if (!entry) co_return std::nullopt;
    stats.segment_disk_hits.add();
    co_return segments::respond_from_disk(std::move(*entry), client(), status, stats, std::chrono::system_clock::now());
  }

  CacheStatus seen_as(CacheStatus status) const { return coalesced ? CacheStatus::Coalesced : status; }

  asio::awaitable<Result<platform::http::Response>> fill(OutcomeGuard outcome) {
    if (outcome.outcome() == FillOutcome::TransferFailed) {
      outcome.set(FillOutcome::None);
      co_return std::unexpected(StreamErrorKind::Upstream);
    }
    // Another fill may have stored the segment since this request looked;
    // on a record nobody filled yet none can have, and the disk (a round
    // trip to the blocking pool) need not be asked twice.
    if (auto reply = from_memory(seen_as(CacheStatus::Hit))) co_return std::move(*reply);
    if (!outcome.first_holder()) {
      if (auto reply = co_await from_disk(seen_as(CacheStatus::Disk))) co_return std::move(*reply);
    }
    outcome.set(FillOutcome::None);
    stats.segment_misses.add();
    auto permit = co_await drevin::acquire_capacity(context.limiter, context.delivery.timings.capacity_wait);
    if (!permit) {
      stats.failed_fills.add();
      outcome.set(FillOutcome::Failed);
      co_return std::unexpected(StreamErrorKind::Busy);
    }
    segments::DownloadOrder order{key, std::string(address), std::string(accept), provider, strip_prefix, false};
    NALVO_CO_TRY(result, co_await segments::download_segment(context, std::move(order), std::move(outcome),
                                                             std::move(*permit)));
    if (!result) co_return std::unexpected(StreamErrorKind::Upstream);
    co_return std::move(*result);
  }

  // Waits for another request's fill: joins it while it streams, or takes
  // the filler role once it ends. A fill that ended without failing may
  // still have left nothing to read (an answer that may not be stored, a
  // fill given up by its readers): the waiter that takes the role keeps it
  // and looks at the caches, then fills, itself. Giving the role back and
  // asking for it again would hand it to the next waiter, which does the
  // same: the waiters would pass it round for ever and nobody would fill.
  asio::awaitable<Result<platform::http::Response>> wait(std::shared_ptr<SegmentFill> fill_record) {
    for (;;) {
      platform::sync::Notify::Registration registration(fill_record->changed);
      if (auto joined = segments::join_live_fill(*fill_record, stats)) {
        stats.segment_live_joins.add();
        co_return std::move(*joined);
      }
      auto woken = co_await (registration.wait() || SegmentFill::wait_fill(fill_record));
      if (woken.index() == 0) {
        if (!std::get<0>(woken)) co_return std::unexpected(StreamErrorKind::Upstream);
        continue;
      }
      auto& guard = std::get<1>(woken);
      if (!guard) co_return std::unexpected(StreamErrorKind::Upstream);
      const FillOutcome value = guard->outcome();
      if (value != FillOutcome::Complete && value != FillOutcome::None) {
        guard->release();
        co_return std::unexpected(StreamErrorKind::Upstream);
      }
      coalesced = true;
      co_return co_await fill(std::move(*guard));
    }
  }

  asio::awaitable<Result<platform::http::Response>> serve() {
    if (segments::request_bypasses_cache(request.head))
      co_return co_await segments::pass_through_media(context, pass());
    if (auto reply = from_memory(CacheStatus::Hit)) co_return std::move(*reply);
    if (auto reply = co_await from_disk(CacheStatus::Disk)) co_return std::move(*reply);
    if (request.head.find(http::Field::range) != request.head.end() || request.method() == http::Verb::head) {
      co_return co_await segments::pass_through_media(context, pass());
    }
    auto fill_record = context.segment_fills.get_or_create(key);
    if (auto outcome = SegmentFill::try_fill(fill_record)) co_return co_await fill(std::move(*outcome));
    stats.segment_coalesced.add();
    co_return co_await wait(std::move(fill_record));
  }
};

bool is_success(const Result<platform::http::Response>& outcome) {
  if (!outcome) return false;
  const auto status = static_cast<unsigned>(outcome->status());
  return status >= 200 && status <= 299;
}

}  // namespace

asio::awaitable<Result<platform::http::Response>> serve_segment(segments::SharedSegmentContext context,
                                                                std::string_view address, std::string_view accept,
                                                                const http::Request& request, StreamProvider provider,
                                                                bool strip_prefix) {
  SegmentRequest segment{*context,
                         context->stats,
                         segments::segment_cache_key(provider, strip_prefix, address),
                         address,
                         accept,
                         provider,
                         strip_prefix,
                         request};
  co_return co_await segment.serve();
}

asio::awaitable<Result<platform::http::Response>> serve_playlist_resource(
    segments::SharedSegmentContext context, SharedSource source, std::string_view playlist_address,
    SharedText playlist_text, const http::Request& request, std::size_t index) {
  auto list = segments::get_playlist_resources_cached(context->playlist_resources,
                                                     playlist_address, playlist_text);
  if (index >= list->size()) co_return std::unexpected(StreamErrorKind::Invalid);
  auto outcome = co_await serve_segment(context, (*list)[index], kMediaAccept, request, source->provider, true);
  if (is_success(outcome)) {
    segments::schedule_prefetch(context, source->provider, list, index, request.method(), request.head);
  }
  co_return outcome;
}

}  // namespace velto
