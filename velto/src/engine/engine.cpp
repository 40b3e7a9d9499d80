#include "velto/src/engine/engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <filesystem>
#include <limits>

#include "packages/drevin/src/sampler.hpp"
#include "platform/runtime/runtime.hpp"
#include "velto/src/engine/maintenance.hpp"
#include "velto/src/engine/caches.hpp"
#include "velto/src/upstream/clients.hpp"
#include "velto/src/upstream/endpoints.hpp"
#include "platform/outbound/safe_dns.hpp"
#include "velto/src/engine/routes.hpp"

namespace velto {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::uint64_t kCoverEntryOverhead = 200;
constexpr std::uint64_t kSegmentEntryOverhead = 256;
constexpr auto kFillIdle = std::chrono::seconds(600);

std::uint64_t saturating_weight(std::size_t length, std::uint64_t overhead) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return length >= kMax - overhead ? kMax : length + overhead;
}

// Creating the folder is the start-up's one blocking step: it runs on the
// blocking pool so the event loop stays free.
asio::awaitable<platform::Result<void>> create_stream_cache_folder(asio::thread_pool& pool) {
  auto ec = co_await platform::runtime::run_blocking(pool, [] {
    std::error_code error;
    std::filesystem::create_directories("./cache/stream", error);
    return error;
  });
  if (ec) co_return platform::fail(platform::Errc::io, ec.message());
  co_return platform::Result<void>{};
}

asio::awaitable<void> trim_memory(std::shared_ptr<EngineState> state) {
  state->cover_cache.invalidate_all();
  state->segment_cache.invalidate_all();
  co_await (state->cover_cache.run_pending_tasks() && state->segment_cache.run_pending_tasks() &&
            run_cache_maintenance());
}

// The segment cache folder sweep belongs to segment delivery; until it exists
// there are no files to sweep.
void spawn_cache_folder_sweep(asio::any_io_executor, const EngineTuning&) {}

}  // namespace

platform::Result<EngineClients> production_clients(const EngineTuning& tuning,
                                                   asio::any_io_executor executor) {
  // Lives as long as the process, like the engine: its answers go to the
  // clients' executors, which must never see it destroyed before them.
  static auto* lookups = new platform::outbound::LookupPool();
  const auto network = platform::outbound::OutboundNetwork::production(DNS_CACHE(), *lookups);
  auto media = upstream::media_client(executor, tuning.pool_idle_timeout_secs,
                                      static_cast<std::size_t>(tuning.pool_max_idle_per_host), network);
  if (!media) return platform::fail(platform::Errc::internal, media.error().message);
  auto api = upstream::api_client(executor, tuning.pool_idle_timeout_secs, network);
  if (!api) return platform::fail(platform::Errc::internal, api.error().message);
  return EngineClients{std::make_shared<platform::client::Client>(std::move(*api)),
                       std::make_shared<platform::client::Client>(std::move(*media))};
}

std::uint64_t cover_entry_weigher(const std::string&, const SharedReply& reply) {
  return saturating_weight(reply ? reply->body.size() : 0, kCoverEntryOverhead);
}

std::uint64_t segment_entry_weigher(const SegmentCacheKey&, const SharedReply& reply) {
  return saturating_weight(reply ? reply->body.size() : 0, kSegmentEntryOverhead);
}

EngineState::EngineState(const EngineTuning& tuning, EngineClients engine_clients,
                         std::shared_ptr<drevin::CapacityLimiter> limiter)
    : cover_cache({.max_weight = tuning.cover_cache_bytes,
                   .weigher = cover_entry_weigher,
                   .ttl = std::chrono::seconds(tuning.memory_cache_ttl_secs)}),
      segment_cache({.max_weight = tuning.segment_cache_bytes,
                     .weigher = segment_entry_weigher,
                     .ttl = std::chrono::seconds(tuning.memory_cache_ttl_secs)}),
      segment_fills({.tti = kFillIdle}),
      clients(std::move(engine_clients)),
      upstream_limiter(std::move(limiter)),
      memory(std::make_shared<MemoryState>()),
      permit_cost_bytes(tuning.permit_cost_bytes),
      disk_cache_ttl_secs(tuning.disk_cache_ttl_secs),
      fill_channel_chunks(tuning.fill_channel_chunks),
      prefetch_depth(tuning.prefetch_depth),
      max_entry_bytes(tuning.max_entry_bytes) {}

asio::awaitable<platform::Result<platform::http::Router>> start_stream_engine(EngineContext context) {
  std::error_code ec;
  auto working_dir = std::filesystem::current_path(ec);
  if (ec) working_dir.clear();
  const EngineTuning tuning = tune_engine(*context.system, context.env, working_dir);
  log_tuning_summary(tuning);

  // Every outside base address is checked once, before anything uses it.
  auto endpoints = upstream::Endpoints::load(
      [&](const char* name) { return context.env(std::string_view(name)); });
  if (!endpoints) co_return std::unexpected(endpoints.error());
  endpoints->log_not_configured();

  if (auto folder = co_await create_stream_cache_folder(context.blocking); !folder) {
    co_return std::unexpected(folder.error());
  }

  auto clients = context.clients(tuning, context.executor);
  if (!clients) co_return std::unexpected(clients.error());

  auto limiter = drevin::new_capacity_limiter(tuning.upstream_permits_min,
                                              tuning.upstream_permits_initial,
                                              tuning.upstream_permits_max);
  drevin::spawn_capacity_sampler(
      context.executor,
      {drevin::LimiterRegistration{limiter, std::max<std::uint64_t>(tuning.permit_cost_bytes, 1),
                                   drevin::LimiterMode::MemoryOnly}},
      context.system);

  auto state = std::make_shared<EngineState>(tuning, std::move(*clients), limiter);

  asio::co_spawn(context.executor,
                 watch_memory_pressure(state->memory, context.system,
                                       [state] { return trim_memory(state); }),
                 asio::detached);
  spawn_cache_folder_sweep(context.executor, tuning);
  co_return build_stream_router(state);
}

}  // namespace velto
