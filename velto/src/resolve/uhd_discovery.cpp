#include "velto/src/resolve/uhd_discovery.hpp"

#include "velto/src/resolve/attempt.hpp"
#include "platform/sync/child_tasks.hpp"
#include "velto/src/sources/source_key.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

namespace velto {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// One candidate of a full discovery: a source with 2160 lines, or why not
// (a source without them counts as NotFound).
asio::awaitable<Result<SharedSource>> discovery_attempt(const SourceResolution& resolution,
                                                        const StreamRequest& request, StreamProvider candidate) {
  const SourceKey key = source_cache_key(candidate, request);
  if (auto remembered = resolution.caches.provider_attempt_memo.get(key)) co_return std::unexpected(*remembered);
  if (auto held = resolution.caches.provider_source_cache.get(key); held && !has_uhd_variant(**held)) {
    co_return std::unexpected(StreamErrorKind::NotFound);
  }
  auto outcome = co_await attempt_provider(resolution, request, candidate);
  if (outcome && !has_uhd_variant(**outcome)) co_return std::unexpected(StreamErrorKind::NotFound);
  co_return outcome;
}

struct FullDiscovery {
  SharedSource found;
  StreamErrorKind remembered = StreamErrorKind::NotFound;
  bool finished = false;  // every attempt ended (not cut off by the deadline)
};

asio::awaitable<void> run_candidates(const SourceResolution& resolution, const StreamRequest& request,
                                     std::optional<StreamProvider> excluded, FullDiscovery& discovery) {
  std::vector<asio::awaitable<Result<SharedSource>>> attempts;
  for (StreamProvider candidate : discovery_candidates(request, excluded)) {
    attempts.push_back(discovery_attempt(resolution, request, candidate));
  }
  std::size_t left = attempts.size();
  co_await platform::sync::drive_children(std::move(attempts), [&](std::size_t, Result<SharedSource> outcome) {
    --left;
    if (outcome) {
      discovery.found = *outcome;
      return true;
    }
    if (outcome.error() != StreamErrorKind::NotFound) discovery.remembered = outcome.error();
    return false;
  });
  discovery.finished = discovery.found || left == 0;
}

asio::awaitable<Result<SharedSource>> discover_uhd_sources(const SourceResolution& resolution, const StreamRequest& key,
                                                           const StreamRequest& request,
                                                           std::optional<StreamProvider> excluded) {
  auto& remembered = resolution.caches.uhd_discovery_cache;
  if (auto entry = remembered.get(key)) {
    if (!*entry) co_return SharedSource{};
    if (**entry != excluded) {
      auto again = co_await attempt_provider(resolution, request, **entry);
      if (again && has_uhd_variant(**again)) co_return *again;
    }
    remembered.remove(key);
  }

  auto permit = resolution.state.uhd_discovery_permits.try_acquire();
  if (!permit) co_return std::unexpected(StreamErrorKind::Busy);

  FullDiscovery discovery;
  co_await (run_candidates(resolution, request, excluded, discovery) ||
            platform::sync::sleep_for(resolution.constants.discovery_deadline));
  if (discovery.found) {
    remembered.insert(key, discovery.found->provider);
  } else if (discovery.finished && discovery.remembered == StreamErrorKind::NotFound) {
    remembered.insert(key, std::nullopt);
  }
  co_return discovery.found;
}

}  // namespace

asio::awaitable<Result<SharedSource>> race_providers_cached(const SourceResolution& resolution,
                                                            const StreamRequest& request,
                                                            std::optional<StreamProvider> excluded) {
  StreamRequest key = race_key(request);
  auto& races = resolution.caches.race_cache;
  // A remembered find whose master has failed since is forgotten, but only
  // that very find: one stored meanwhile by another discovery stays.
  if (auto held = races.get(key); held && *held && resolution.caches.unready_master_cache.contains((*held)->url)) {
    races.remove_if(key, [seen = *held](const RaceOutcome& current) { return current == seen; });
  }
  // Named apart from the co_await (COMPILER_HAZARDS.md, 1).
  auto discover = [&resolution, &key, &request, excluded] {
    return discover_uhd_sources(resolution, key, request, excluded);
  };
  co_return co_await races.try_get_with(key, std::move(discover));
}

}  // namespace velto
