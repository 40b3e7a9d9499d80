#include "velto/src/providers/framex/anime_sources.hpp"

#include "platform/text/json.hpp"
#include "velto/src/providers/framex/framex_timings.hpp"
#include "velto/src/providers/framex/reply_readers.hpp"
#include "platform/sync/child_tasks.hpp"
#include "velto/src/upstream/body_reader.hpp"

#include <nlohmann/json.hpp>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <fmt/format.h>

namespace velto::framex {

namespace {

namespace asio = boost::asio;
namespace client = platform::client;
using namespace asio::experimental::awaitable_operators;

constexpr std::uint64_t kReplyLimit = 2 * 1024 * 1024;

boost::asio::awaitable<Result<FramexCandidates>> ask_mirror(const ProviderContext& context,
                                                            const StreamRequest& request, const FramexHosts& hosts,
                                                            std::size_t index) {
  const std::string site = hosts.site.value_or("");
  auto recipe = [url = framex_anime_stream_url(hosts.mirrors[index], request),
                 &site]() -> std::optional<client::Request> {
    client::Request get("GET", url);
    get.headers.add("accept", "application/json");
    if (!site.empty()) {
      get.headers.add("referer", site + "/");
      get.headers.add("origin", site);
    }
    return get;
  };
  NALVO_CO_TRY(response, co_await upstream::send_upstream(context.access, recipe,
                                                          {.timeout = context.constants.fetch_timeout}));
  if (response.status == 404) co_return std::unexpected(StreamErrorKind::NotFound);
  if (response.status < 200 || response.status > 299) co_return std::unexpected(StreamErrorKind::Upstream);
  NALVO_CO_TRY(body, co_await upstream::read_upstream_body(std::move(response), kReplyLimit));
  auto reply = platform::json::parse_outside(*body);
  if (!reply) co_return std::unexpected(StreamErrorKind::Upstream);
  NALVO_CO_TRY(candidates, parse_framex_anime_reply(*reply, request, hosts));
  co_return std::make_shared<const std::vector<ResolvedSource>>(std::move(candidates));
}

// What the attempts of one race share. Every child of the race runs on one
// strand, so plain members suffice.
struct MirrorRace {
  MirrorRace(asio::any_io_executor executor, std::size_t mirrors, std::size_t start)
      : mirrors(mirrors), start(start), launch_signal(executor, Clock::time_point::max()), finish_signal(executor) {}

  const std::size_t mirrors;
  const std::size_t start;
  std::size_t launched = 0;
  std::size_t in_flight = 0;
  // Waits on these end when they are cancelled: a launch (every waiting
  // attempt looks; its expiry stays, as setting it would wake them all), a
  // finished attempt (only the schedule waits, with the stagger as expiry).
  asio::steady_timer launch_signal;
  asio::steady_timer finish_signal;

  void launch() {
    ++launched;
    ++in_flight;
    launch_signal.cancel();
  }
};

using AttemptReport = std::optional<Result<FramexCandidates>>;

// The k-th mirror asked, once the race lets it start.
asio::awaitable<AttemptReport> race_attempt(const ProviderContext& context, const StreamRequest& request,
                                            const FramexHosts& hosts, MirrorRace& race, std::size_t k,
                                            std::chrono::milliseconds limit) {
  while (race.launched <= k) {
    co_await race.launch_signal.async_wait(asio::as_tuple(asio::use_awaitable));
    if (platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) co_return std::nullopt;
  }
  const std::size_t index = (race.start + k) % race.mirrors;
  auto outcome = co_await (fetch_framex_mirror(context, request, hosts, index) || platform::sync::sleep_for(limit));
  --race.in_flight;
  race.finish_signal.cancel();
  if (outcome.index() == 1) co_return Result<FramexCandidates>(std::unexpected(StreamErrorKind::Upstream));
  co_return std::get<0>(std::move(outcome));
}

// Starts the first mirror at once, the next whenever nothing is in flight or
// the stagger passes without an attempt ending. (No `continue` in this loop:
// COMPILER_HAZARDS.md, 4.)
asio::awaitable<AttemptReport> race_schedule(MirrorRace& race, std::chrono::milliseconds stagger) {
  bool stopped = false;
  while (!stopped && race.launched < race.mirrors) {
    if (race.in_flight == 0) {
      race.launch();
    } else {
      race.finish_signal.expires_after(stagger);
      co_await race.finish_signal.async_wait(asio::as_tuple(asio::use_awaitable));
      stopped = platform::sync::cancelled(co_await asio::this_coro::cancellation_state);
      // Expired rather than woken by an attempt that ended: the next mirror.
      if (!stopped && Clock::now() >= race.finish_signal.expiry()) race.launch();
    }
  }
  co_return AttemptReport{};
}

asio::awaitable<Result<FramexCandidates>> run_mirror_race(const ProviderContext& context, StreamRequest request) {
  const FramexHosts hosts = FramexHosts::from(context.endpoints);
  if (hosts.mirrors.empty()) co_return std::unexpected(StreamErrorKind::NotFound);
  const auto timings = framex_timings(context.constants);
  const std::size_t start = context.framex.preferred_mirror.load(std::memory_order_relaxed) %
                            hosts.mirrors.size();
  const auto executor = co_await asio::this_coro::executor;
  MirrorRace race(executor, hosts.mirrors.size(), start);

  std::vector<asio::awaitable<AttemptReport>> children;
  for (std::size_t k = 0; k < race.mirrors; ++k) {
    children.push_back(race_attempt(context, request, hosts, race, k, timings.mirror_attempt));
  }
  children.push_back(race_schedule(race, timings.mirror_stagger));

  StreamErrorKind last_failure = StreamErrorKind::Upstream;
  std::optional<Result<FramexCandidates>> decided;
  co_await platform::sync::drive_children(std::move(children), [&](std::size_t, AttemptReport report) {
    if (!report) return false;
    if (*report || report->error() == StreamErrorKind::NotFound) {
      decided = std::move(*report);
      return true;
    }
    last_failure = report->error();
    return false;
  });
  if (decided) co_return std::move(*decided);
  co_return std::unexpected(last_failure);
}

}  // namespace

std::string framex_anime_stream_url(const platform::weburl::Url& mirror, const StreamRequest& request) {
  const std::string id = std::to_string(request.anilist_id);
  const std::string episode = std::to_string(request.episode);
  return fmt::format("{}/anime/api/stream?{}", base_text(mirror),
                     platform::weburl::form_encode_pairs({{"id", id},
                                                          {"episode", episode},
                                                          {"type", "tv"},
                                                          {"season", "1"},
                                                          {"sub_type", "sub"},
                                                          {"provider", "goblin"}}));
}

boost::asio::awaitable<Result<FramexCandidates>> fetch_framex_mirror(const ProviderContext& context,
                                                                     const StreamRequest& request,
                                                                     const FramexHosts& hosts, std::size_t index) {
  auto outcome = co_await ask_mirror(context, request, hosts, index);
  if (outcome || outcome.error() == StreamErrorKind::NotFound) {
    context.framex.preferred_mirror.store(index, std::memory_order_relaxed);
  }
  co_return outcome;
}

boost::asio::awaitable<Result<FramexCandidates>> fetch_framex_sources(const ProviderContext& context,
                                                                      const StreamRequest& request) {
  FramexSourcesKey key{request.anilist_id, static_cast<std::uint32_t>(request.episode)};
  auto load = [&context, request] { return run_mirror_race(context, request); };
  co_return co_await context.framex.sources.try_get_with(key, load);
}

}  // namespace velto::framex
