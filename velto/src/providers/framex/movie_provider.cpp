#include "velto/src/providers/framex/movie_provider.hpp"

#include "platform/sync/waits.hpp"
#include "velto/src/providers/framex/check_slots.hpp"
#include "velto/src/providers/framex/framex_json.hpp"
#include "velto/src/providers/framex/framex_timings.hpp"
#include "velto/src/providers/framex/movy_stream_reply.hpp"
#include "velto/src/providers/framex/reply_readers.hpp"
#include "velto/src/providers/framex/subtitle_list.hpp"
#include "velto/src/fetch/finalize.hpp"
#include "velto/src/providers/provider_rules.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/source_generation.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velto::framex {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;

// Only a film's id mapping answers with one.
asio::awaitable<Result<std::uint32_t>> film_tmdb_id(const ProviderContext& context, const StreamRequest& request,
                                                    const std::string& mapping_base) {
  NALVO_CO_TRY(mapping, co_await get_framex_json_cached(
                            fmt::format("{}/mappings?anilist_id={}", mapping_base, request.anilist_id), context));
  auto tmdb_id = parse_mapping_tmdb_id(mapping, request);
  if (!tmdb_id) co_return std::unexpected(StreamErrorKind::NotFound);
  co_return *tmdb_id;
}

// The film's subtitle list, or nothing: this side never fails the call.
asio::awaitable<std::optional<json>> subtitles_branch(const ProviderContext& context, std::string url,
                                                      std::chrono::milliseconds limit) {
  auto outcome = co_await (get_framex_json_cached(std::move(url), context) || platform::sync::sleep_for(limit));
  if (outcome.index() == 1 || !std::get<0>(outcome)) co_return std::nullopt;
  co_return std::move(*std::get<0>(outcome));
}

bool is_servers_reply(const json& reply, upstream::FramexServer server) {
  const json* success = json_member(reply, "success");
  if (success == nullptr || !success->is_boolean() || !success->get<bool>()) return false;
  return json_string_member(reply, "provider") == framex_server_name(server);
}

bool is_movy_server(upstream::FramexServer server) {
  return server == upstream::FramexServer::Valkyrie0 || server == upstream::FramexServer::Valkyrie1;
}

// Servers 2 to 4 answer on the first mirror's stream endpoint; servers 0 and
// 1 through the movy API, whose reply needs no check of its own.
asio::awaitable<Result<nlohmann::json>> stream_reply(const ProviderContext& context, const FramexHosts& hosts,
                                                     std::uint32_t tmdb_id, upstream::FramexServer server,
                                                     const MovyDecipher& decipher) {
  if (is_movy_server(server)) {
    co_return co_await fetch_movy_stream_reply(context, *hosts.movy_api_base, tmdb_id, server, decipher);
  }
  NALVO_CO_TRY(reply, co_await fetch_framex_json(
                          context, fmt::format("{}/api/stream?type=movie&id={}&provider={}",
                                                  *hosts.first_mirror_base(), tmdb_id, framex_server_name(server))));
  if (!is_servers_reply(reply, server)) co_return std::unexpected(StreamErrorKind::NotFound);
  co_return std::move(reply);
}

asio::awaitable<Result<ResolvedSource>> stream_branch(const ProviderContext& context, const FramexHosts& hosts,
                                                      std::uint32_t tmdb_id, upstream::FramexServer server,
                                                      const MovyDecipher& decipher) {
  NALVO_CO_TRY(reply, co_await stream_reply(context, hosts, tmdb_id, server, decipher));
  co_return co_await check_framex_movie_candidates(context, reply, tmdb_id, server, hosts);
}

// The framex subtitles join the source's own, each address once, and the
// record is finished again so its generation covers them.
ResolvedSource merge_subtitles(ResolvedSource source, const std::optional<json>& subtitles, const FramexHosts& hosts) {
  for (auto& track : parse_framex_subtitles(json::object(), subtitles ? &*subtitles : nullptr, hosts)) {
    const bool present = std::ranges::any_of(source.tracks, [&](const SubtitleTrack& t) { return t.src == track.src; });
    if (!present && source.tracks.size() < kMaxFramexTracks) source.tracks.push_back(std::move(track));
  }
  SharedText master = source.master_text;
  return stamp_source_generation(std::move(source), std::move(master));
}

}  // namespace

asio::awaitable<Result<ResolvedSource>> check_framex_movie_candidates(const ProviderContext& context,
                                                                      const json& reply, std::uint32_t tmdb_id,
                                                                      upstream::FramexServer server,
                                                                      const FramexHosts& hosts) {
  const auto candidates = parse_framex_movie_reply(reply, tmdb_id, server, hosts);
  auto finish = [&](std::size_t k) { return finalize_provider_source(context.fetch, candidates[k]); };
  StreamErrorKind last_failure = StreamErrorKind::NotFound;
  std::optional<ResolvedSource> found;
  co_await run_in_slots<Result<ResolvedSource>>(candidates.size(), kMovieFinalisationSlots, finish,
                                                [&](Result<ResolvedSource> outcome) {
                                                  if (outcome && has_uhd_variant(*outcome)) {
                                                    found = std::move(*outcome);
                                                    return true;
                                                  }
                                                  if (!outcome && outcome.error() != StreamErrorKind::NotFound) {
                                                    last_failure = outcome.error();
                                                  }
                                                  return false;
                                                });
  if (found) co_return std::move(*found);
  co_return std::unexpected(last_failure);
}

asio::awaitable<Result<ResolvedSource>> resolve_framex_movie(const ProviderContext& context,
                                                             const StreamRequest& request, StreamProvider provider,
                                                             const MovyDecipher& decipher) {
  if (request.anilist_id < 1 || request.episode != 1 || !is_framex_movie(provider)) {
    co_return std::unexpected(StreamErrorKind::NotFound);
  }
  const auto server = static_cast<upstream::FramexServer>(provider);
  const FramexHosts hosts = FramexHosts::from(context.endpoints);
  // The subtitle list lives on the first mirror whichever server answers.
  const bool server_configured = !is_movy_server(server) || hosts.movy_api_base;
  if (!server_configured || hosts.mirrors.empty() || !hosts.id_mapping_base) {
    co_return std::unexpected(StreamErrorKind::NotFound);
  }

  NALVO_CO_TRY(tmdb_id, co_await film_tmdb_id(context, request, *hosts.id_mapping_base));

  const auto limit = framex_timings(context.constants).movie_subtitles;
  auto subtitles_url = fmt::format("{}/api/subtitles?id={}&type=movie", *hosts.first_mirror_base(), tmdb_id);
  auto [subtitles, stream] = co_await (subtitles_branch(context, std::move(subtitles_url), limit) &&
                                       stream_branch(context, hosts, tmdb_id, server, decipher));
  if (!stream) co_return std::unexpected(stream.error());
  co_return merge_subtitles(std::move(*stream), subtitles, hosts);
}

ExtractionRoutine framex_movie_extraction(std::shared_ptr<const MovyDecipher> decipher) {
  return [decipher = std::move(decipher)](const ProviderContext& context, const StreamRequest& request,
                                          StreamProvider provider) -> asio::awaitable<Result<ResolvedSource>> {
    co_return co_await resolve_framex_movie(context, request, provider, *decipher);
  };
}

}  // namespace velto::framex
