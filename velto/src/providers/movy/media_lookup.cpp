#include "velto/src/providers/movy/media_lookup.hpp"

#include "velto/src/providers/movy/json_numbers.hpp"
#include "velto/src/providers/movy/movy_json.hpp"
#include "velto/src/sources/json_members.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace velto {

namespace {

// An id in the reply must be a plain JSON integer equal to the request's.
bool same_id(const nlohmann::json* value, std::int64_t wanted) {
  if (value == nullptr || !value->is_number_integer()) return false;
  if (value->is_number_unsigned()) {
    return wanted >= 0 && value->get<std::uint64_t>() == static_cast<std::uint64_t>(wanted);
  }
  return value->get<std::int64_t>() == wanted;
}

std::optional<std::uint32_t> nonzero_u32(const nlohmann::json* value) {
  auto number = json_u32(value);
  if (!number || *number == 0) return std::nullopt;
  return number;
}

}  // namespace

MovyIdMapping parse_anime_id_mappings(const nlohmann::json& reply, const StreamRequest& request) {
  const nlohmann::json* mappings = json_member(reply, "mappings");
  if (mappings == nullptr || !mappings->is_object()) return {};
  if (request.anilist_id >= 1 && !same_id(json_member(*mappings, "anilist_id"), request.anilist_id)) return {};
  if (request.mal_id >= 1 && !same_id(json_member(*mappings, "mal_id"), request.mal_id)) return {};
  auto tmdb_id = nonzero_u32(json_member(*mappings, "themoviedb_id"));
  if (!tmdb_id) return {};
  if (json_string_member(*mappings, "type") == std::optional<std::string_view>("MOVIE")) {
    if (request.episode != 1) return {};
    return MappedMovie{*tmdb_id};
  }
  const nlohmann::json* episodes = json_member(reply, "episodes");
  if (episodes == nullptr || !episodes->is_object()) return {};
  const nlohmann::json* entry = json_member(*episodes, std::to_string(request.episode));
  if (entry == nullptr) return {};
  auto tvdb = nonzero_u32(json_member(*entry, "tvdbId"));
  if (!tvdb) return {};
  return MappedShowEpisode{*tmdb_id, *tvdb};
}

std::optional<MovyMedia> parse_tmdb_find_episode(const nlohmann::json& reply, std::uint32_t tmdb_id) {
  const nlohmann::json* results = json_member(reply, "tv_episode_results");
  if (results == nullptr || !results->is_array() || results->empty()) return std::nullopt;
  const nlohmann::json* match = nullptr;
  for (const auto& item : *results) {
    if (json_u32(json_member(item, "show_id")) != tmdb_id) continue;
    if (match != nullptr) return std::nullopt;  // two results of the show: which one is meant?
    match = &item;
  }
  if (match == nullptr) return std::nullopt;
  auto season = json_u32(json_member(*match, "season_number"));
  auto episode = json_u32(json_member(*match, "episode_number"));
  if (!season || *season > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
  if (!episode || *episode < 1 || *episode > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return MovyMedia{TitleKey{TitleKind::Tv, tmdb_id, static_cast<std::uint16_t>(*season)}, *episode};
}

boost::asio::awaitable<Result<MovyMedia>> lookup_movy_media(const MovyContext& context, const StreamRequest& request) {
  // Without either id any mapping would be taken on trust: none is asked for.
  if (request.anilist_id < 1 && request.mal_id < 1) co_return std::unexpected(StreamErrorKind::NotFound);
  auto mapping_base = context.base(upstream::Endpoint::IdMappingApi);
  if (!mapping_base) co_return std::unexpected(StreamErrorKind::NotFound);
  const std::string pair = request.anilist_id >= 1 ? "anilist_id=" + std::to_string(request.anilist_id)
                                                   : "mal_id=" + std::to_string(request.mal_id);
  NALVO_CO_TRY(reply, co_await get_movy_json_cached(context, *mapping_base + "/mappings?" + pair));

  auto mapping = parse_anime_id_mappings(*reply, request);
  if (const auto* movie = std::get_if<MappedMovie>(&mapping)) {
    co_return MovyMedia{TitleKey{TitleKind::Movie, movie->tmdb_id, 0}, 1};
  }
  const auto* show = std::get_if<MappedShowEpisode>(&mapping);
  if (show == nullptr) co_return std::unexpected(StreamErrorKind::NotFound);
  auto lookup_base = context.base(upstream::Endpoint::MovyLookup);
  if (!lookup_base) co_return std::unexpected(StreamErrorKind::NotFound);
  NALVO_CO_TRY(
      found, co_await get_movy_json_cached(context, *lookup_base + "/3/find/" + std::to_string(show->tvdb_episode_id) +
                                                        "?external_source=tvdb_id"));
  auto media = parse_tmdb_find_episode(*found, show->tmdb_id);
  if (!media) co_return std::unexpected(StreamErrorKind::NotFound);
  co_return *media;
}

}  // namespace velto
