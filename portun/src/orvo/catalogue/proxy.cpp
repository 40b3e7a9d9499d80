/*
 * Answers a catalogue lookup from a cache or from the first mirror that gives a good reply.
 * lookup_watch_catalogue maps the path and query to a route, cached_or_fetched consults the
 * failure and reply caches under the route's key, and fetch_and_store gets admission, asks the
 * mirrors, then builds and stores the reply. Failures travel up as code strings until the lookup
 * narrows them to a MetadataError. The caches, the limiter and the preferred mirror's index are
 * shared through the state's watch_upstream.
 */
#include "portun/src/orvo/catalogue/proxy.hpp"

#include <array>

#include "portun/src/orvo/catalogue/reply.hpp"
#include "portun/src/orvo/catalogue/route.hpp"
#include "portun/src/orvo/request/request_input.hpp"

namespace orvo {

namespace asio = boost::asio;

namespace {

using Outcome = std::expected<nlohmann::json, std::string>;  // the reply, or a failure's code

constexpr std::array<Endpoint, 2> kWatchMirrors{Endpoint::CatalogueApi, Endpoint::CatalogueMirror};

// The mirrors that have an address, in table order.
std::vector<Endpoint> configured_mirrors(const Endpoints& endpoints) {
  std::vector<Endpoint> mirrors;
  for (Endpoint mirror : kWatchMirrors) {
    if (endpoints.configured(mirror)) mirrors.push_back(mirror);
  }
  return mirrors;
}

// An empty result, when no image endpoint is set, turns off the size rewriting in watch_image_url.
std::string tmdb_host(const Endpoints& endpoints) {
  const auto& url = endpoints.get(Endpoint::TmdbImages);
  return url ? std::string(url->host()) : std::string();
}

bool is_fresh(const CachedWatchReply& cached, const Clock& clock) { return clock.now() < cached.fresh_until; }

// Neither a refusal by the limiter nor a caller that went away says anything
// about the key, so neither is remembered.
bool worth_remembering(const std::string& code) { return code != "capacity" && code != "cancelled"; }

// A document about another title is reported as not found, like a plain miss. The remaining codes,
// a full limiter and a cancellation included, become unavailable.
MetadataError failure_kind(std::string_view code) {
  const bool not_found = code == "not_found" || code == "mismatch";
  return not_found ? MetadataError::watch_title_not_found : MetadataError::watch_metadata_unavailable;
}

MetadataError refusal_kind(WatchRouteRefusal refusal) {
  return refusal == WatchRouteRefusal::not_found ? MetadataError::watch_route_not_found
                                                 : MetadataError::watch_request_invalid;
}

// Admission, the exchange, the reply built and stored. The caller holds the
// key's in-flight lock.
asio::awaitable<Outcome> fetch_and_store(MetadataState& state, const WatchRoute& route) {
  WatchUpstream& watch = state.watch_upstream;
  auto permit = co_await admit_upstream(*watch.limiter, watch.timings.admission_bound);
  if (!permit) co_return std::unexpected(permit.error().code());
  auto payload = co_await ask_watch_mirrors(state, route.upstream_path);
  // The permit covers only the exchange with the mirrors. It is given back before the reply is
  // built, so that work does not hold up other requests.
  permit->release();
  if (!payload) co_return std::unexpected(payload.error().code());

  auto reply = build_watch_reply(route, *payload, tmdb_host(state.endpoints()));
  if (!reply) co_return std::unexpected(reply.error().code());
  // The cache gets a copy because the reply itself is moved to the caller below. Freshness counts
  // from this moment, not from when the request was sent.
  watch.watch.insert(route.cache_key, CachedWatchReply{*reply, state.clock().now() + route.fresh_for});
  // A marker left by an earlier failure must not hide the reply just stored.
  watch.watch_failures.remove(route.cache_key);
  co_return std::move(*reply);
}

// The failure cache, the catalogue cache, and on a miss one exchange under
// the key's lock. A stale reply is dropped and the lookup starts over.
asio::awaitable<Outcome> cached_or_fetched(MetadataState& state, const WatchRoute& route) {
  WatchUpstream& watch = state.watch_upstream;
  for (;;) {
    // While a failure is remembered, callers get its code at once and no mirror is contacted for
    // this key.
    if (auto code = watch.watch_failures.get(route.cache_key)) co_return std::unexpected(std::move(*code));
    if (auto hit = watch.watch.get(route.cache_key)) {
      if (is_fresh(*hit, state.clock())) co_return std::move(hit->reply);
      watch.watch.remove(route.cache_key);
      continue;
    }
    // Concurrent misses for one key queue here, so one of them does the exchange while the others
    // wait.
    auto lock = co_await watch.watch.lock_inflight_key(route.cache_key);
    if (!lock) co_return std::unexpected(upstream_error(UpstreamErrorKind::cancelled).code());
    // Another caller may have stored a reply while this one waited for the lock. Without this
    // second look, each waiter would repeat the exchange.
    if (auto hit = watch.watch.get(route.cache_key)) {
      // Released before a possible restart, since the next pass may ask for the same key's lock
      // again.
      lock->release();
      if (is_fresh(*hit, state.clock())) co_return std::move(hit->reply);
      watch.watch.remove(route.cache_key);
      continue;
    }
    auto outcome = co_await fetch_and_store(state, route);
    lock->release();
    if (!outcome && worth_remembering(outcome.error())) watch.watch_failures.insert(route.cache_key, outcome.error());
    co_return outcome;
  }
}

}  // namespace

HeaderPairs watch_upstream_headers(const Endpoints& endpoints) {
  HeaderPairs headers;
  // Without a configured site, the request goes out with the user agent alone.
  if (const auto& site = endpoints.get(Endpoint::CatalogueSite)) {
    headers.emplace_back("referer", site->origin() + "/");
    headers.emplace_back("origin", site->origin());
  }
  headers.emplace_back("user-agent", std::string(kWatchUserAgent));
  return headers;
}

asio::awaitable<std::expected<nlohmann::json, UpstreamError>> ask_watch_mirrors(MetadataState& state,
                                                                                const std::string& upstream_path) {
  WatchUpstream& watch = state.watch_upstream;
  // Each address is dereferenced unchecked in the loop, which relies on this list holding
  // configured mirrors only.
  const auto mirrors = configured_mirrors(state.endpoints());
  // This is the answer when no mirror is configured and the loop never runs; otherwise the last
  // mirror's error replaces it.
  UpstreamError last = upstream_error(UpstreamErrorKind::network);
  // The index is only a hint about where to start, so relaxed ordering is enough: a race costs at
  // most a different first mirror.
  const std::uint64_t start = watch.watch_mirror_index.load(std::memory_order_relaxed);
  for (std::size_t attempt = 0; attempt < mirrors.size(); ++attempt) {
    // With two mirrors and a start of 1, the order is 1, then 0. The remainder also keeps a stored
    // index within the list.
    const std::size_t index = (start + attempt) % mirrors.size();
    // Built apart from the co_await (COMPILER_HAZARDS.md, 1).
    UpstreamJsonRequest request{.method = "GET",
                                .url = *state.endpoints().address(mirrors[index], upstream_path),
                                .headers = watch_upstream_headers(state.endpoints()),
                                .timeout = watch.timings.request_timeout};
    auto reply = co_await fetch_upstream_json(watch.client, std::move(request));
    if (!reply) {
      // A cancelled request ends the search, as no other mirror could help a caller that has left.
      if (reply.error().kind == UpstreamErrorKind::cancelled) co_return std::unexpected(reply.error());
      last = reply.error();
      continue;
    }
    // These statuses are taken as a verdict on the title, not on the mirror, so the others are not
    // asked.
    if (reply->status == 400 || reply->status == 404) {
      co_return std::unexpected(upstream_error(UpstreamErrorKind::not_found));
    }
    if (reply->status < 200 || reply->status > 299) {
      last = status_error(reply->status);
      continue;
    }
    // The next lookup starts with the mirror that just worked, instead of retrying a failing one
    // first.
    watch.watch_mirror_index.store(index, std::memory_order_relaxed);
    co_return std::move(reply->value);
  }
  co_return std::unexpected(last);
}

// The path and query are taken by value so that they live in the coroutine's frame across
// suspensions. The route lives there too, which keeps the references passed to the awaited helpers
// valid.
asio::awaitable<std::expected<nlohmann::json, MetadataError>> lookup_watch_catalogue(
    MetadataState& state, std::string path, std::optional<std::string> query) {
  const QueryPairs pairs = parse_query_pairs(query);
  const auto route = map_watch_route(path, pairs);
  // A refused route returns before any cache or mirror is touched.
  if (!route) co_return std::unexpected(refusal_kind(route.error()));
  auto outcome = co_await cached_or_fetched(state, *route);
  if (!outcome) co_return std::unexpected(failure_kind(outcome.error()));
  co_return std::move(*outcome);
}

}  // namespace orvo
