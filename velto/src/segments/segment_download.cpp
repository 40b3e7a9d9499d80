#include "velto/src/segments/segment_download.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "velto/src/segments/cache_key.hpp"
#include "velto/src/segments/media_reply.hpp"
#include "velto/src/segments/media_signature.hpp"

namespace velto::segments {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
namespace client = platform::client;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

CacheAge age_of(steady_clock::duration span) {
  if (span.count() < 0) return {};
  const auto ns = duration_cast<nanoseconds>(span).count();
  return {static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint32_t>(ns % 1'000'000'000)};
}

// Counts the download as a failed fill when it ends without handing over,
// also when its caller drops it half-way.
struct FailedFillCount {
  StreamStats& stats;
  bool counts = true;
  ~FailedFillCount() {
    if (counts) stats.failed_fills.add();
  }
};

enum class Probe { ok, failed, too_large };

struct Probed {
  Probe result = Probe::ok;
  std::string bytes;
};

// Reads the first chunk (or, with a disguising block possible, at least
// kMediaProbeBytes), within the size limit and the per-chunk wait.
asio::awaitable<Probed> probe_body(client::Body& body, bool strip_prefix, std::uint64_t bound,
                                   steady_clock::duration chunk_wait, steady_clock::time_point start,
                                   StreamStats& stats) {
  Probed probed;
  bool first = true;
  for (;;) {
    auto got = co_await body.next_within(chunk_wait);
    if (!got) co_return Probed{Probe::failed, {}};
    auto& piece = *got;
    if (!piece) break;
    if (first && !piece->empty()) {
      first = false;
      const auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
      stats.ttfb_total_ms.add(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
      stats.ttfb_samples.add();
    }
    if (saturating_add(probed.bytes.size(), piece->size()) > bound) co_return Probed{Probe::too_large, {}};
    if (probed.bytes.empty()) {
      probed.bytes = std::move(*piece);  // most bodies are probed whole in one piece: no copy
    } else {
      probed.bytes.append(*piece);
    }
    if (!strip_prefix || probed.bytes.size() >= kMediaProbeBytes) break;
  }
  co_return probed;
}

HeaderMap miss_headers(std::string_view head, std::optional<std::string_view> upstream_type,
                       std::optional<std::uint64_t> expected, SystemTime receipt,
                       std::optional<std::uint64_t> remaining) {
  HeaderMap headers;
  headers.add("content-type", media_content_type(head, upstream_type));
  if (expected) headers.add("content-length", std::to_string(*expected));
  headers.add("date", format_http_date(receipt));
  headers.add("cache-control", miss_cache_control(remaining));
  return headers;
}

}  // namespace

asio::awaitable<std::expected<std::optional<std::string>, UpstreamFault>> ClientUpstreamBody::next(
    steady_clock::duration wait_limit) {
  auto piece = co_await body_.next_within(wait_limit);
  if (!piece) {
    const bool late = piece.error().kind == client::ErrorKind::late_piece;
    co_return std::unexpected(late ? UpstreamFault::late : UpstreamFault::failed);
  }
  co_return std::move(*piece);
}

std::string miss_cache_control(std::optional<std::uint64_t> remaining) {
  if (!remaining) return "no-store";
  return "public, max-age=" + std::to_string(*remaining) + ", must-revalidate, no-transform";
}

std::uint64_t remaining_freshness(std::optional<std::uint64_t> lifetime, std::optional<CacheAge> age) {
  if (!lifetime || !age) return 0;
  if (*lifetime < age->seconds || (*lifetime == age->seconds && age->nanos > 0)) return 0;
  std::uint64_t remaining = *lifetime - age->seconds;
  if (age->nanos > 0 && remaining > 0) --remaining;
  return remaining;
}

asio::awaitable<Result<std::optional<platform::http::Response>>> download_segment(const SegmentContext& context,
                                                                                  DownloadOrder order,
                                                                                  OutcomeGuard outcome,
                                                                                  drevin::CapacityPermit permit) {
  StreamStats& stats = context.stats;
  const auto& tuning = context.tuning;
  const auto& timings = context.delivery.timings;
  const auto start = steady_clock::now();
  const std::uint64_t allowance = order.strip_prefix ? kMediaPrefixBytes : 0;
  FailedFillCount failed{stats};
  auto fail = [&](StreamErrorKind kind) -> Result<std::optional<platform::http::Response>> {
    outcome.set(order.prefetch ? FillOutcome::None : FillOutcome::Failed);
    return std::unexpected(kind);
  };

  auto profile = context.profiles().provider_header_profile(order.provider);
  upstream::RequestRecipe recipe = [&order, &profile]() -> std::optional<client::Request> {
    client::Headers headers;
    headers.add("accept", order.accept);
    for (const auto& [name, value] : profile) headers.add(name, value);
    return client::Request("GET", order.url, std::move(headers));
  };
  auto sent = co_await upstream::send_upstream(context.access(), std::move(recipe), {timings.request_limit});
  if (!sent) co_return fail(sent.error());
  client::Response response = std::move(*sent);

  if (response.status != 200 || response.headers.contains("content-range")) {
    outcome.set(order.prefetch ? FillOutcome::None : FillOutcome::Failed);
    if (order.prefetch) co_return std::nullopt;
    const auto status = static_cast<std::uint16_t>(response.status);
    const HeaderMap retained = retain_stored_headers(response.headers);
    co_return build_media_response(std::make_unique<ClientUpstreamBody>(std::move(response.body)), std::move(permit),
                                   status, retained, {.chunk_wait = timings.chunk_wait});
  }

  const SystemTime receipt = std::chrono::system_clock::now();
  const auto lifetime = freshness_lifetime(response.headers, tuning.disk_cache_ttl_secs);
  const auto age = current_age(response.headers, receipt, age_of(steady_clock::now() - start));
  const std::uint64_t remaining = remaining_freshness(lifetime, age);
  const bool storable = remaining > 0 && is_storable_response(response.headers);
  if (order.prefetch && !storable) {
    failed.counts = false;
    co_return std::nullopt;
  }

  const auto announced = response.body.exact_size();
  const std::uint64_t bound = saturating_add(tuning.max_entry_bytes, allowance);
  if (announced && *announced > bound) co_return fail(StreamErrorKind::TooLarge);

  std::optional<std::string> upstream_type;
  if (auto type = response.headers.get("content-type")) upstream_type = std::string(*type);
  auto probed = co_await probe_body(response.body, order.strip_prefix, bound, timings.chunk_wait, start, stats);
  if (probed.result == Probe::too_large) co_return fail(StreamErrorKind::TooLarge);
  if (probed.result == Probe::failed || probed.bytes.empty()) co_return fail(StreamErrorKind::Upstream);
  const std::uint64_t prefix = order.strip_prefix ? media_prefix_len(probed.bytes) : 0;
  if (announced && *announced <= prefix) co_return fail(StreamErrorKind::Upstream);
  const std::optional<std::uint64_t> expected =
      announced ? std::optional<std::uint64_t>(*announced - prefix) : std::nullopt;
  const ByteChunk head = ByteChunk(std::move(probed.bytes)).slice(static_cast<std::size_t>(prefix));

  HeaderMap headers = miss_headers(head.view(), upstream_type, expected, receipt,
                                   storable ? std::optional<std::uint64_t>(remaining) : std::nullopt);

  FillJob job;
  if (storable && context.delivery.disk) {
    auto& disk = *context.delivery.disk;
    // The room the body may take on disk: its announced length, else as much
    // as the fill lets a body grow.
    job.disk_copy.emplace(disk.pool, cache_file_path(disk.folder, order.key), headers, disk.index, disk.budget,
                          expected.value_or(tuning.max_entry_bytes));
  }

  const std::uint64_t memory_limit = std::min(tuning.max_entry_bytes, tuning.permit_cost_bytes);
  const bool in_memory = storable && memory_limit > 0 && (!expected || *expected <= memory_limit);
  std::shared_ptr<http::BodySource> client_body;
  if (in_memory && expected) {
    job.live = std::make_shared<LiveFill>(headers, *expected);
    if (!head.empty() && head.size() <= *expected) {
      job.live->progress->append(head);
      job.head_on_live = true;
    }
    if (!order.prefetch) client_body = std::make_shared<LiveBody>(*job.live->try_join(), *expected, stats);
    outcome.fill().publish_live(job.live);
  } else if (in_memory) {
    job.memory_chunks.emplace();
  }
  if (!order.prefetch && !job.live) {
    auto [sender, receiver] =
        platform::sync::make_channel<ChannelItem>(std::max<std::uint64_t>(tuning.fill_channel_chunks, 1));
    job.channel = std::move(sender);
    client_body = std::make_shared<ChannelBody>(std::move(receiver));
  }

  job.expected = expected;
  job.memory_cache = &context.segment_cache;
  job.stored_headers = headers;
  job.key = order.key;
  job.limit = tuning.max_entry_bytes;
  job.memory_limit = memory_limit;
  job.storable = storable;
  job.prefetch = order.prefetch;
  job.upstream = std::make_unique<ClientUpstreamBody>(std::move(response.body));
  job.initial_chunks.push_back(head);
  job.start = start;
  job.outcome.emplace(std::move(outcome));
  job.permit.emplace(std::move(permit));
  job.stats = &stats;
  job.timings = timings.fill;
  failed.counts = false;
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, run_segment_fill(std::move(job)), asio::detached);

  if (order.prefetch) co_return std::nullopt;
  http::Response reply;
  reply.head.result(http::Status::ok);
  headers.add("X-Cache", std::string(cache_status_text(CacheStatus::Miss)));
  headers.add("accept-ranges", "bytes");
  for (const auto& field : headers.fields()) reply.head.insert(field.name, field.value);
  reply.body = http::StreamBody{std::move(client_body), expected};
  co_return reply;
}

}  // namespace velto::segments
