#include "velto/src/providers/movy/movy_provider.hpp"

#include "velto/src/hls/variants.hpp"
#include "velto/src/providers/movy/json_numbers.hpp"
#include "velto/src/providers/movy/media_lookup.hpp"
#include "velto/src/providers/movy/movy_json.hpp"
#include "platform/sync/child_tasks.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/language.hpp"
#include "velto/src/sources/titles_subtitles.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <nlohmann/json.hpp>

namespace velto {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<Result<MovyMedia>> media_of(const MovyContext& context, const StreamRequest& request) {
  if (request.title) co_return MovyMedia{*request.title, static_cast<std::uint32_t>(request.episode)};
  const MovyIdKey key{request.anilist_id, request.mal_id, static_cast<std::uint32_t>(request.episode)};
  co_return co_await context.provider_context.movy.id_map.try_get_with(
      key, [&] { return lookup_movy_media(context, request); });
}

// The details, episode and subtitle search addresses of one title.
struct TitleAddresses {
  std::string details;
  std::optional<std::string> episode;
  std::optional<std::string> search;
};

TitleAddresses addresses_of(const MovyContext& context, const std::string& lookup, const MovyMedia& media) {
  const TitleKey& title = media.title;
  const bool tv = title.kind == TitleKind::Tv;
  const std::string id = std::to_string(title.tmdb_id);
  TitleAddresses out;
  out.details = lookup + "/3/" + (tv ? "tv/" : "movie/") + id + "?append_to_response=external_ids,translations";
  if (tv) {
    out.episode = lookup + "/3/tv/" + id + "/season/" + std::to_string(title.season) + "/episode/" +
                  std::to_string(media.episode);
  }
  if (auto search = context.base(upstream::Endpoint::SubtitleSearch)) {
    std::string query = "id=" + id;
    if (tv) query += "&season=" + std::to_string(title.season) + "&episode=" + std::to_string(media.episode);
    out.search = *search + "/search?" + query;
  }
  return out;
}

asio::awaitable<Result<SharedJson>> fetch_optional(const MovyContext& context, std::optional<std::string> url) {
  if (!url) co_return std::unexpected(StreamErrorKind::NotFound);
  co_return co_await get_movy_json_cached(context, std::move(*url));
}

std::string wanted_server_language(const StreamRequest& request) {
  if (!request.title) return request.language == "sub" ? "ja" : "en";
  return request.language.substr(0, request.language.find('-'));
}

std::uint32_t best_height(const ResolvedSource& source) {
  return source.master_text ? hls::best_variant(*source.master_text).height : 0;
}

struct Race {
  const MovyContext& context;
  const MovyMedia& media;
  const StreamRequest& request;
  const MovyTitleFacts& facts;
  std::vector<MovyServer> servers;

  std::optional<ResolvedSource> best;
  StreamErrorKind last = StreamErrorKind::NotFound;
  bool rate_limited = false;
  std::size_t next = 0;
  bool stopped = false;

  asio::awaitable<Result<ResolvedSource>> attempt(const MovyServer& server) {
    auto outcome = co_await (resolve_movy_server(context, server, media, request, facts) ||
                             platform::sync::sleep_for(context.timings.attempt_limit));
    if (outcome.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
    co_return std::get<0>(std::move(outcome));
  }

  // Takes one finished attempt; true when the race is over.
  bool take(Result<ResolvedSource> outcome, asio::steady_timer& end) {
    if (!outcome) {
      if (outcome.error() == StreamErrorKind::RateLimited) {
        rate_limited = true;
        return true;
      }
      last = outcome.error();
      return false;
    }
    if (!best || best_height(*outcome) > best_height(*best)) best = std::move(*outcome);
    const auto close = best_height(*best) >= 2160 ? context.timings.close_after_uhd : context.timings.close_after;
    end.expires_at(std::min(end.expiry(), Clock::now() + close));
    return false;
  }

  asio::awaitable<bool> worker(asio::steady_timer& end) {
    while (!stopped && next < servers.size()) {
      const MovyServer& server = servers[next++];
      auto outcome = co_await attempt(server);
      if (stopped || platform::sync::cancelled(co_await asio::this_coro::cancellation_state)) break;
      if (take(std::move(outcome), end)) stopped = true;
    }
    co_return stopped;
  }

  asio::awaitable<Result<ResolvedSource>> run(Clock::time_point entry_end) {
    asio::steady_timer end(co_await asio::this_coro::executor,
                           std::min(entry_end, Clock::now() + context.timings.race_limit));
    std::vector<asio::awaitable<bool>> workers;
    for (std::size_t i = 0; i < std::min(kMovyAttemptsAtOnce, servers.size()); ++i) workers.push_back(worker(end));
    co_await (platform::sync::drive_children(std::move(workers), [](std::size_t, bool stop) { return stop; }) || platform::sync::until_expiry(end));
    if (best) co_return std::move(*best);
    co_return std::unexpected(rate_limited ? StreamErrorKind::RateLimited : last);
  }
};

}  // namespace

std::optional<MovyRunningTime> parse_tmdb_episode(const TitleKey& title, std::int32_t episode,
                                                  const nlohmann::json& details,
                                                  const nlohmann::json* episode_document) {
  if (!details.is_object() || json_u32(json_member(details, "id")) != title.tmdb_id) return std::nullopt;
  const bool movie = title.kind == TitleKind::Movie;
  auto name = json_string_member(details, movie ? "title" : "name");
  if (!name || name->empty()) return std::nullopt;
  const nlohmann::json* runtime_member = nullptr;
  if (movie) {
    if (episode != 1) return std::nullopt;
    runtime_member = json_member(details, "runtime");
  } else {
    if (episode_document == nullptr || !episode_document->is_object()) return std::nullopt;
    if (json_u32(json_member(*episode_document, "season_number")) != title.season) return std::nullopt;
    if (auto number = json_u32(json_member(*episode_document, "episode_number"))) {
      if (episode < 1 || static_cast<std::uint32_t>(episode) != *number) return std::nullopt;
    } else if (episode > 0) {
      return std::nullopt;
    }
    auto id = json_u32(json_member(*episode_document, "id"));
    if (!id || *id == 0) return std::nullopt;
    runtime_member = json_member(*episode_document, "runtime");
    // The database leaves an episode's runtime null (or out) until someone
    // enters it, even for episodes long aired: the episode still plays, it
    // only cannot be checked against a length.
    if (runtime_member == nullptr || runtime_member->is_null()) return MovyRunningTime{};
  }
  auto runtime = json_u32(runtime_member);
  if (!runtime || *runtime == 0) return std::nullopt;
  return MovyRunningTime{static_cast<double>(*runtime) * 60.0};
}

nlohmann::json movy_search_subtitles(const nlohmann::json& reply) {
  auto list = nlohmann::json::array();
  if (reply.is_array()) {
    for (const auto& item : reply) {
      auto copy = [&](std::string_view name) {
        const auto* value = json_member(item, name);
        return value != nullptr ? *value : nlohmann::json(nullptr);
      };
      list.push_back({{"url", copy("url")}, {"lang", copy("language")}, {"label", copy("display")}});
    }
  }
  return nlohmann::json{{"subtitles", std::move(list)}};
}

asio::awaitable<Result<ResolvedSource>> resolve_movy(const MovyContext& context, const StreamRequest& request) {
  const auto& provider_context = context.provider_context;
  const Clock::time_point entry_end =
      Clock::now() + provider_context.budget(StreamProvider::Movy, request) - context.timings.entry_margin;
  // Without the API or the lookup host the provider has nothing to offer.
  auto lookup = context.base(upstream::Endpoint::MovyLookup);
  auto api = context.base(upstream::Endpoint::MovyApi);
  if (!lookup || !api) co_return std::unexpected(StreamErrorKind::NotFound);

  NALVO_CO_TRY(media, co_await media_of(context, request));

  const auto addresses = addresses_of(context, *lookup, media);
  auto [details, episode, search] = co_await (get_movy_json_cached(context, addresses.details) &&
                                              fetch_optional(context, addresses.episode) &&
                                              fetch_optional(context, addresses.search));
  if (!details) co_return std::unexpected(details.error());
  if (addresses.episode && !episode) co_return std::unexpected(episode.error());

  MovyTitleFacts facts;
  facts.details = *details;
  const auto search_document = movy_search_subtitles(search ? **search : nlohmann::json());
  facts.subtitle_tracks = std::make_shared<const std::vector<SubtitleTrack>>(
      collect_titles_subtitles({&search_document, 1}, *platform::weburl::parse(*api)));
  auto duration = parse_tmdb_episode(media.title, static_cast<std::int32_t>(media.episode), **details,
                                     episode ? episode->get() : nullptr);
  if (!duration) co_return std::unexpected(StreamErrorKind::NotFound);
  facts.duration = duration->seconds;
  facts.original_language = std::string(json_string_member(**details, "original_language").value_or(kUndetermined));

  Race race{context, media, request, facts, {}};
  for (const auto& server : movy_servers_for_language(wanted_server_language(request), facts.original_language)) {
    const MovyServerKey memo{media.title, media.episode, std::string(server.name)};
    if (!provider_context.movy.server_memo.contains(memo)) race.servers.push_back(server);
  }
  co_return co_await race.run(entry_end);
}

ExtractionRoutine movy_extraction(std::shared_ptr<const MovyDecipher> decipher, MovyTimings timings) {
  return [decipher = std::move(decipher), timings](const ProviderContext& provider_context, const StreamRequest& request,
                                                   StreamProvider) -> asio::awaitable<Result<ResolvedSource>> {
    const MovyContext context{provider_context, *decipher, timings.scaled(provider_context.constants.budget_scale)};
    co_return co_await resolve_movy(context, request);
  };
}

}  // namespace velto
