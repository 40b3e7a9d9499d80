/*
 * Answers three questions about the titles service, each by trying its cache, then asking the
 * service, then storing the reply only if it is worth keeping. Failures differ by lookup: the
 * provider list and the subtitles fall back to an empty list, while a failed stream request hands
 * its error to the caller.
 */
#include "velto/src/providers/titles/titles_lookups.hpp"

#include "velto/src/providers/titles/titles_replies.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/sources/titles_subtitles.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <memory>

namespace velto::titles {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;

SharedTracks no_tracks() { return std::make_shared<const std::vector<SubtitleTrack>>(); }

}  // namespace

asio::awaitable<SharedProviderIds> fetch_titles_providers(const ProviderContext& context,
                                                          const TitlesService& service) {
  auto& cache = context.titles.providers;
  if (auto hit = cache.get(std::monostate{})) co_return *hit;
  auto reply = co_await titles_get_json(context, service, titles_api_url(service, "/api/providers", {}));
  if (!reply) co_return std::make_shared<const std::vector<std::string>>();
  auto ids = std::make_shared<const std::vector<std::string>>(parse_titles_providers(*reply));
  // An empty list is returned but not stored, so the next call asks again instead of repeating it
  // until the entry expires.
  if (!ids->empty()) cache.insert(std::monostate{}, ids);
  co_return ids;
}

asio::awaitable<Result<SharedJson>> fetch_titles_stream(const ProviderContext& context,
                                                        const TitlesService& service, const TitleKey& title,
                                                        std::int32_t episode, std::string_view provider_id) {
  TitlesStreamKey key{title, episode, std::string(provider_id)};
  auto& cache = context.titles.streams;
  if (auto hit = cache.get(key)) co_return *hit;
  auto pairs = titles_query_pairs(title, episode);
  // The default provider is asked by leaving the parameter out. Its replies are cached under the
  // empty id, apart from those of the same provider asked by name.
  if (!provider_id.empty()) pairs.emplace_back("provider", std::string(provider_id));
  NALVO_CO_TRY(reply, co_await titles_get_json(context, service, titles_api_url(service, "/api/stream", pairs)));
  auto shared = std::make_shared<const json>(unwrap_titles_detail(std::move(reply)));
  // A reply without sources still reaches the caller as a success, but is not cached, so a later
  // call can find sources that have appeared since.
  if (offers_titles_sources(*shared)) cache.insert(std::move(key), shared);
  co_return shared;
}

asio::awaitable<SharedTracks> fetch_titles_subtitles(const ProviderContext& context, const TitlesService& service,
                                                     const TitleKey& title, std::int32_t episode,
                                                     std::chrono::milliseconds limit) {
  const TitlesSubtitlesKey key{title, episode};
  auto& cache = context.titles.subtitles;
  if (auto hit = cache.get(key)) co_return *hit;
  const auto url = titles_api_url(service, "/api/subtitles", titles_query_pairs(title, episode));
  // Whichever finishes first cancels the other; index 1 means the timer won. The limit covers only
  // the request, as a cache hit has already returned.
  auto outcome = co_await (titles_get_json(context, service, url) || platform::sync::sleep_for(limit));
  if (outcome.index() == 1) co_return no_tracks();
  const auto& reply = std::get<0>(outcome);
  if (!reply || !is_titles_success(*reply)) co_return no_tracks();
  auto tracks = std::make_shared<const std::vector<SubtitleTrack>>(collect_titles_subtitles({&*reply, 1}, service.base));
  // Unlike the provider list, a successful reply that yields no tracks is cached too; timeouts and
  // failures returned earlier and are not.
  cache.insert(key, tracks);
  co_return tracks;
}

}  // namespace velto::titles
