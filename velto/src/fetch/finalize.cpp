#include "velto/src/fetch/finalize.hpp"

#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/fetch/probes.hpp"

namespace velto {

namespace {

// Moves the second address into the first; false when there is none.
bool fall_back(ResolvedSource& candidate) {
  if (!candidate.alt_url) return false;
  candidate.url = std::move(*candidate.alt_url);
  candidate.alt_url.reset();
  return true;
}

}  // namespace

boost::asio::awaitable<Result<ResolvedSource>> finalize_provider_source(const FetchContext& fetch,
                                                                        ResolvedSource candidate) {
  auto& unready = fetch.unready_master_cache;
  // NotFound until an address goes unanswered, now or when it was last
  // checked: a provider that answered with nothing to play has the episode
  // unavailable, one that did not answer is an outage the player may wait
  // out.
  StreamErrorKind failure = StreamErrorKind::NotFound;
  for (;;) {
    if (auto remembered = unready.get(candidate.url)) {
      if (*remembered != StreamErrorKind::NotFound) failure = StreamErrorKind::Upstream;
      if (fall_back(candidate)) continue;
      co_return std::unexpected(failure);
    }
    auto ready = co_await check_master_readiness(fetch, candidate);
    if (ready) {
      candidate.alt_url.reset();
      co_return stamp_checked_source(std::move(candidate), std::move(*ready));
    }
    if (ready.error() != StreamErrorKind::NotFound) failure = StreamErrorKind::Upstream;
    unready.insert(candidate.url, ready.error());
    fetch.playlist_cache.remove(playlist_cache_key(candidate.provider, candidate.url));
    if (!fall_back(candidate)) co_return std::unexpected(failure);
  }
}

}  // namespace velto
