#include "velto/src/engine/engine.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <array>
#include <filesystem>

#include "packages/drevin/src/sampler.hpp"
#include "platform/outbound/safe_dns.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/sys/private_files.hpp"
#include "velto/src/engine/routes.hpp"
#include "velto/src/resolve/source_resolution.hpp"
#include "velto/src/disk_cache/disk_lookup.hpp"
#include "velto/src/disk_cache/disk_sweep.hpp"
#include "velto/src/upstream/clients.hpp"

namespace velto {

namespace asio = boost::asio;

namespace {

// Creating the folder is the start-up's one blocking step: it runs on the
// blocking pool so the event loop stays free.
asio::awaitable<platform::Result<void>> create_stream_cache_folder(platform::runtime::BlockingPool& pool,
                                                                   std::filesystem::path folder) {
  // Named apart from the co_await (COMPILER_HAZARDS.md, 1).
  auto create = [folder] { return platform::sys::create_private_folders(folder); };
  auto ec = co_await platform::runtime::run_blocking(pool, std::move(create));
  if (ec) co_return platform::fail(platform::Errc::io, ec.message());
  co_return platform::Result<void>{};
}

// The cover folder and, inside it, the media folder: absolute, so a later
// change of working folder can never point the sweep at someone else's files.
struct CacheFolders {
  std::filesystem::path covers;
  std::filesystem::path media;
};

CacheFolders cache_folders(const std::filesystem::path& data_folder) {
  const auto covers = (data_folder / "cache").lexically_normal();
  return {covers, covers / "stream"};
}

std::vector<segments::IndexedFolder> indexed_folders(const segments::DiskCache& covers,
                                                     const segments::DiskCache& media) {
  return {{covers.folder, covers.index}, {media.folder, media.index}};
}

void spawn_cache_folder_sweep(asio::any_io_executor executor, platform::runtime::BlockingPool& pool,
                              const segments::DiskCache& covers, const segments::DiskCache& media,
                              const EngineTuning& tuning) {
  std::vector<std::string> swept{covers.folder, media.folder};
  const segments::SweepSettings settings{tuning.disk_cache_bytes, tuning.disk_cache_ttl_secs,
                                         tuning.sweep_interval_secs};
  asio::co_spawn(executor,
                 segments::sweep_disk_cache(std::move(swept), settings, pool, {},
                                            segments::forgetting_remover(indexed_folders(covers, media), media.budget)),
                 asio::detached);
}

std::filesystem::path working_directory() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec) path.clear();
  return path;
}

}  // namespace

platform::Result<EngineClients> production_clients(const EngineTuning& tuning,
                                                   const std::vector<asio::any_io_executor>& loops,
                                                   platform::outbound::DnsCache& dns_cache) {
  auto lookups = std::make_shared<platform::outbound::LookupPool>();
  const auto network = platform::outbound::OutboundNetwork::production(dns_cache, *lookups);
  auto media = upstream::media_client(loops, tuning.pool_idle_timeout_secs,
                                      static_cast<std::size_t>(tuning.pool_max_idle_per_host), network);
  if (!media) return platform::fail(platform::Errc::internal, media.error().message);
  auto api = upstream::api_client(loops.front(), tuning.pool_idle_timeout_secs, network);
  if (!api) return platform::fail(platform::Errc::internal, api.error().message);
  return EngineClients{std::move(lookups), std::make_shared<platform::client::Client>(std::move(*api)),
                       std::make_shared<platform::client::Client>(std::move(*media))};
}

EngineState::EngineState(EngineConfig engine_config, std::shared_ptr<drevin::CapacityLimiter> limiter,
                         AdmissionClock admission_clock)
    : config(std::move(engine_config)),
      caches(config.tuning),
      admission(make_admission_state(config.admission, std::move(admission_clock))),
      upstream_limiter(std::move(limiter)),
      memory(std::make_shared<MemoryState>()) {}

asio::awaitable<platform::Result<platform::http::Router>> start_stream_engine(EngineContext context) {
  const auto data_folder = working_directory();
  if (data_folder.empty() || !data_folder.is_absolute()) {
    co_return platform::fail(platform::Errc::io, "the data folder is unknown");
  }
  const auto folders = cache_folders(data_folder);
  NALVO_CO_TRY(config, load_engine_config(context.env, *context.system, data_folder));
  log_tuning_summary(config.tuning);
  config.endpoints.log_not_configured();

  if (auto folder = co_await create_stream_cache_folder(context.blocking, folders.media); !folder) {
    co_return std::unexpected(folder.error());
  }

  const auto& tuning = config.tuning;
  auto limiter = drevin::new_capacity_limiter(tuning.upstream_permits_min, tuning.upstream_permits_initial,
                                              tuning.upstream_permits_max);
  auto state = std::make_shared<EngineState>(std::move(config), limiter);
  state->segments.disk.emplace(
      segments::DiskCache{folders.media.string(), context.blocking, state->caches.recent_touches});
  state->cover_disk.emplace(
      segments::DiskCache{folders.covers.string(), context.blocking, state->caches.recent_touches});
  // One budget over both folders: every entry written, cover or segment,
  // makes room within it first.
  const std::array<segments::DiskCache*, 2> disk_caches{&*state->cover_disk, &*state->segments.disk};
  segments::attach_disk_budget(state->config.tuning.disk_cache_bytes, disk_caches);
  state->segments.background = context.executor;

  const auto loops = context.loops.empty() ? std::vector{context.executor} : context.loops;
  NALVO_CO_TRY(clients, context.clients(state->config.tuning, loops, state->caches.dns_cache));
  state->clients = std::move(clients);
  if (state->clients.media_client) {
    state->resolution = std::make_shared<const SourceResolution>(*state, *state->clients.media_client,
                                                                 context.providers());
  }

  drevin::spawn_capacity_sampler(
      context.executor,
      {drevin::LimiterRegistration{limiter, std::max<std::uint64_t>(state->config.tuning.permit_cost_bytes, 1),
                                   drevin::LimiterMode::MemoryOnly}},
      context.system);
  asio::co_spawn(context.executor,
                 watch_memory_pressure(state->memory, context.system, [state] { return state->caches.trim(); }),
                 asio::detached);
  segments::load_disk_index(*state->segments.disk);
  segments::load_disk_index(*state->cover_disk);
  spawn_cache_folder_sweep(context.executor, context.blocking, *state->cover_disk, *state->segments.disk,
                           state->config.tuning);
  co_return build_stream_router(state);
}

}  // namespace velto
