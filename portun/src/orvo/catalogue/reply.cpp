/*
 * Turns a catalogue document into a reply in two steps: a normaliser picked by the route's kind
 * reads the document into typed records, then a writer lays those records out as JSON. The route
 * also hands the normaliser the kind or ids that were asked for, which is what lets a document
 * about something else end as a mismatch. A failed normaliser skips the writer, and its error is
 * passed on as it came. No state is kept between calls.
 */
#include "portun/src/orvo/catalogue/reply.hpp"

#include "portun/src/orvo/catalogue/documents.hpp"

namespace orvo {

namespace {

using Reply = std::expected<nlohmann::json, UpstreamError>;

// An absent value adds no key at all, so a reader tests for the member's presence rather than for
// null.
template <typename T>
void set_if_known(nlohmann::json& object, const char* name, const std::optional<T>& value) {
  if (value) object[name] = *value;
}

nlohmann::json home_json(const std::vector<WatchRail>& rails) {
  // Starting from an explicit array makes an empty list come out as [], where a default JSON value
  // would be null.
  auto out = nlohmann::json::array();
  for (const auto& rail : rails) {
    nlohmann::json object = {{"id", rail.name}, {"type", watch_kind_text(rail.kind)}};
    serialize_watch_title(object, "results", rail.results);
    out.push_back(std::move(object));
  }
  return out;
}

nlohmann::json page_json(const WatchPage& page) {
  nlohmann::json out = {
      {"page", page.page}, {"totalPages", page.total_pages}, {"totalResults", page.total_results}};
  serialize_watch_title(out, "results", page.results);
  return out;
}

nlohmann::json season_json(const WatchSeason& season) {
  nlohmann::json out = {{"seriesId", season.series_id}, {"number", season.number}, {"name", season.name}};
  set_if_known(out, "overview", season.overview);
  set_if_known(out, "posterUrl", season.poster_url);
  set_if_known(out, "airDate", season.air_date);
  serialize_watch_episode(out, season.episodes);
  return out;
}

nlohmann::json season_summary_json(const WatchSeasonSummary& season) {
  // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
  // an array of arrays.
  nlohmann::json out = {{"number", season.number}, {"name", season.name}};
  set_if_known(out, "episodeCount", season.episode_count);
  set_if_known(out, "airDate", season.air_date);
  set_if_known(out, "posterUrl", season.poster_url);
  set_if_known(out, "overview", season.overview);
  return out;
}

nlohmann::json details_json(const WatchDetails& details) {
  nlohmann::json out = watch_title_object(details.title);
  set_if_known(out, "tagline", details.tagline);
  out["genres"] = details.genres;
  set_if_known(out, "releaseDate", details.release_date);
  set_if_known(out, "originalLanguage", details.original_language);
  set_if_known(out, "runtime", details.runtime);
  set_if_known(out, "numberOfSeasons", details.number_of_seasons);
  set_if_known(out, "numberOfEpisodes", details.number_of_episodes);
  auto seasons = nlohmann::json::array();
  for (const auto& season : details.seasons) seasons.push_back(season_summary_json(season));
  out["seasons"] = std::move(seasons);
  serialize_cast_member(out, details.cast);
  serialize_video(out, details.videos);
  serialize_watch_title(out, "recommendations", details.recommendations);
  return out;
}

// The writer runs only on a record that exists; otherwise the normaliser's error becomes the
// reply's error unchanged.
template <typename T, typename Write>
Reply written(WatchNormalised<T> record, Write write) {
  if (!record) return std::unexpected(record.error());
  return write(*record);
}

}  // namespace

Reply build_watch_reply(const WatchRoute& route, const nlohmann::json& document, std::string_view tmdb_host) {
  // Writing the records cannot fail: texts were read from a valid document
  // and the writers replace bad UTF-8 when the reply is dumped.
  return std::visit(
      [&](const auto& kind) -> Reply {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, watch_route::Home>) {
          return written(normalize_watch_home(document, tmdb_host), home_json);
        } else if constexpr (std::is_same_v<K, watch_route::Search> || std::is_same_v<K, watch_route::Discover>) {
          return written(normalize_watch_page(document, kind.kind, tmdb_host), page_json);
        } else if constexpr (std::is_same_v<K, watch_route::Season>) {
          return written(normalize_watch_season(document, kind.series_id, kind.number, tmdb_host), season_json);
        } else {
          // Details is the one alternative left here. A new route kind needs its own branch above:
          // without a kind and an id it would not compile, and with both it would be answered as
          // details.
          return written(normalize_watch_details(document, kind.kind, kind.id, tmdb_host), details_json);
        }
      },
      route.kind);
}

}  // namespace orvo
