/*
 * Turns a parsed catalogue document into typed records in two stages: a check of the document as a
 * whole, which can return an error, then a reading of its members, where a bad value costs only
 * itself or its entry. Title entries go through normalize_watch_item or normalize_watch_items,
 * while seasons, episodes, cast and videos are read by local helpers. Members with two spellings
 * are resolved by first_non_null before a reader sees them. No state is kept between calls.
 */
#include "portun/src/orvo/catalogue/documents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "platform/text/unicode.hpp"
#include "portun/src/orvo/catalogue/items.hpp"
#include "portun/src/orvo/records/json_values.hpp"

namespace orvo {

namespace {

std::unexpected<UpstreamError> failure(UpstreamErrorKind kind) { return std::unexpected(upstream_error(kind)); }

// An object whose "success", when it is a boolean, is true.
bool passes_success_check(const nlohmann::json& document) {
  if (!document.is_object()) return false;
  const auto& success = member(document, "success");
  return !success.is_boolean() || success.get<bool>();
}

// The first name with a non-null value decides alone: an unusable value under it is not rescued by
// a good one under a later name.
std::optional<std::int64_t> integer_of(const nlohmann::json& object, std::initializer_list<std::string_view> names) {
  return json_integer(first_non_null(object, names));
}

// A value below the minimum becomes absent instead of being raised to it, so a runtime of 0 is
// left out, not reported as 1. An absent value stays absent.
std::optional<std::int64_t> at_least(std::optional<std::int64_t> value, std::int64_t minimum) {
  if (value && *value >= minimum) return value;
  return std::nullopt;
}

// Without a usable "name", season 0 becomes "specials" and season 4 becomes "season 4", so a
// season record has a name in either case.
std::string season_name(const nlohmann::json& object, std::int64_t number) {
  if (auto name = text_member(object, "name")) return std::move(*name);
  return number == 0 ? std::string("specials") : fmt::format("season {}", number);
}

// An episode needs only a number of at least 1. Its other fields may be absent, and a missing name
// becomes, for number 7, "episode 7".
std::optional<WatchEpisode> read_episode(const nlohmann::json& element, std::uint16_t season,
                                         std::string_view tmdb_host) {
  if (!element.is_object()) return std::nullopt;
  const auto number = at_least(integer_of(element, {"number", "episode_number"}), 1);
  if (!number) return std::nullopt;
  // Only an explicit, readable season number that differs drops the episode. One that gives no
  // season is taken to belong to the season being read.
  if (const auto own = json_integer(member(element, "season_number")); own && *own != season) return std::nullopt;
  auto name = text_member(element, "name");
  return WatchEpisode{
      .number = *number,
      .name = name ? std::move(*name) : fmt::format("episode {}", *number),
      .overview = text_member(element, "overview"),
      .still_url = watch_image_url(first_non_null(element, {"still", "still_path"}), "w300", tmdb_host),
      .air_date = normalize_watch_date(first_non_null(element, {"airDate", "air_date"})),
      .rating = read_watch_rating(first_non_null(element, {"rating", "vote_average"})),
      .runtime = at_least(json_integer(member(element, "runtime")), 1),
  };
}

std::vector<WatchSeasonSummary> read_seasons(const nlohmann::json& list, std::string_view tmdb_host) {
  std::vector<WatchSeasonSummary> seasons;
  if (!list.is_array()) return seasons;
  std::unordered_set<std::int64_t> kept;
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    const auto number = at_least(integer_of(element, {"number", "season_number"}), 0);
    // The number is recorded only once it is known to be valid, so the first usable entry for a
    // season wins and a broken one before it does not block it.
    if (!number || !kept.insert(*number).second) continue;
    seasons.push_back({
        .number = *number,
        .name = season_name(element, *number),
        .episode_count = at_least(integer_of(element, {"episodeCount", "episode_count"}), 0),
        .air_date = normalize_watch_date(first_non_null(element, {"airDate", "air_date"})),
        .poster_url = watch_image_url(first_non_null(element, {"poster", "poster_path"}), "w342", tmdb_host),
        .overview = text_member(element, "overview"),
    });
  }
  // Sorted after the repeats are gone, so the numbers are distinct and the specials, number 0,
  // come first.
  std::ranges::stable_sort(seasons, {}, &WatchSeasonSummary::number);
  return seasons;
}

// A genre may be a bare string or an object with a "name". Bare strings are taken as they stand,
// names come trimmed through text_member, and other entries are skipped. Order and repeats are
// kept.
std::vector<std::string> read_genres(const nlohmann::json& list) {
  std::vector<std::string> genres;
  if (!list.is_array()) return genres;
  for (const auto& element : list) {
    if (element.is_string() && !element.get_ref<const std::string&>().empty()) {
      genres.push_back(element.get<std::string>());
    } else if (auto name = text_member(element, "name")) {
      genres.push_back(std::move(*name));
    }
  }
  return genres;
}

std::vector<WatchCastMember> read_cast(const nlohmann::json& list, std::string_view tmdb_host) {
  std::vector<WatchCastMember> cast;
  if (!list.is_array()) return cast;
  // The bound counts entries examined, not members kept: of 25 entries with 3 nameless among the
  // first 20, 17 are returned and the last 5 are not looked at.
  for (std::size_t i = 0; i < std::min(list.size(), kCastExamined); ++i) {
    const auto& element = list[i];
    auto name = text_member(element, "name");
    if (!name) continue;
    cast.push_back({
        .name = std::move(*name),
        .character = text_member(element, "character"),
        .profile_url = watch_image_url(first_non_null(element, {"profile", "profile_path"}), "w185", tmdb_host),
    });
  }
  return cast;
}

// Explicit ASCII ranges keep the test independent of the locale. An empty key would pass here;
// read_videos takes its keys from text_member, which yields nothing for an empty string.
bool is_video_key(std::string_view key) {
  return key.size() <= 64 && std::ranges::all_of(key, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
         });
}

std::vector<WatchVideo> read_videos(const nlohmann::json& list) {
  std::vector<WatchVideo> videos;
  if (!list.is_array()) return videos;
  for (std::size_t i = 0; i < std::min(list.size(), kVideosExamined); ++i) {
    const auto& element = list[i];
    auto key = text_member(element, "key");
    auto site = text_member(element, "site");
    // A video needs a well-formed key and a site to be kept. Its name and type are optional and
    // fall back to empty strings below.
    if (!key || !is_video_key(*key) || !site) continue;
    videos.push_back({
        .key = std::move(*key),
        .name = text_member(element, "name").value_or(""),
        .site = std::move(*site),
        .type = text_member(element, "type").value_or(""),
    });
  }
  return videos;
}

// Two or three lower-case ASCII letters, after lower-casing.
std::optional<std::string> read_language(const nlohmann::json& value) {
  const auto text = json_str(value);
  if (!text) return std::nullopt;
  std::string language = platform::unicode::lower_case(*text);
  // The length is checked in bytes and the letters afterwards, so "EN" is accepted as "en" while
  // "en-US" is refused for its five bytes.
  if (language.size() < 2 || language.size() > 3 ||
      !std::ranges::all_of(language, [](char c) { return c >= 'a' && c <= 'z'; })) {
    return std::nullopt;
  }
  return language;
}

}  // namespace

// The result can refer into `document`, so it must not be used after the document is gone.
const nlohmann::json& watch_release_date_value(const nlohmann::json& document) {
  return first_non_null(document, {"releaseDate", "release_date", "first_air_date"});
}

void sort_season_episodes(std::vector<WatchEpisode>& episodes) {
  std::ranges::stable_sort(episodes, {}, &WatchEpisode::number);
}

WatchNormalised<std::vector<WatchRail>> normalize_watch_home(const nlohmann::json& document,
                                                             std::string_view tmdb_host) {
  if (!passes_success_check(document)) return failure(UpstreamErrorKind::invalid_payload);
  const auto& rails = member(document, "rails");
  if (!rails.is_object()) return failure(UpstreamErrorKind::invalid_payload);
  std::vector<WatchRail> kept;
  // The fixed table drives the loop, not the document: rails it does not list are ignored, and the
  // order stays the same whatever order the service uses.
  for (const auto& rail : kWatchHomeRails) {
    const auto& entry = member(rails, rail.name);
    if (!entry.is_object()) continue;
    auto results = normalize_watch_items(member(entry, "results"), rail.kind, kHomeRailLimit, tmdb_host);
    // A rail whose entries were all dropped is left out as if it had not been sent, which keeps
    // each returned rail non-empty.
    if (results.empty()) continue;
    // rail.name views a string literal in the static table, so it stays valid after the document
    // is destroyed.
    kept.push_back({rail.name, rail.kind, std::move(results)});
  }
  if (kept.empty()) return failure(UpstreamErrorKind::empty);
  return kept;
}

// Unlike the home document, a page with no usable titles is a success: a search may simply find
// nothing.
WatchNormalised<WatchPage> normalize_watch_page(const nlohmann::json& document, WatchKind kind,
                                                std::string_view tmdb_host) {
  if (!passes_success_check(document)) return failure(UpstreamErrorKind::invalid_payload);
  const auto& list = member(document, "results");
  if (!list.is_array()) return failure(UpstreamErrorKind::invalid_payload);
  WatchPage page;
  page.results = normalize_watch_items(list, kind, kPageLimit, tmdb_host);
  page.page = json_integer(member(document, "page")).value_or(1);
  // The totals are raised to agree with what is being returned. Page 3 with a claimed total of 1
  // page gives 3 pages, and the result total is never below the number of titles kept. The page
  // number and the results must therefore be read first.
  page.total_pages = std::max(integer_of(document, {"totalPages", "total_pages"}).value_or(page.page), page.page);
  page.total_results = std::max(integer_of(document, {"totalResults", "total_results"}).value_or(0),
                                static_cast<std::int64_t>(page.results.size()));
  return page;
}

WatchNormalised<WatchSeason> normalize_watch_season(const nlohmann::json& document, std::string_view series_id,
                                                    std::uint16_t number, std::string_view tmdb_host) {
  if (!passes_success_check(document)) return failure(UpstreamErrorKind::invalid_payload);
  const auto& list = member(document, "episodes");
  // An absent or unreadable number compares unequal to the requested one, so it counts as a
  // mismatch, as does a missing episode list.
  if (integer_of(document, {"number", "season_number"}) != number || !list.is_array()) {
    return failure(UpstreamErrorKind::mismatch);
  }
  WatchSeason season{
      .series_id = std::string(series_id),
      .number = number,
      .name = season_name(document, number),
      .overview = text_member(document, "overview"),
      .poster_url = watch_image_url(first_non_null(document, {"poster", "poster_path"}), "w342", tmdb_host),
      .air_date = normalize_watch_date(first_non_null(document, {"airDate", "air_date"})),
      .episodes = {},
  };
  std::unordered_set<std::int64_t> kept;
  for (const auto& element : list) {
    auto episode = read_episode(element, number, tmdb_host);
    // Only an episode that was read successfully claims its number, so a broken entry cannot shut
    // out a later good one. Among good ones the first wins.
    if (!episode || !kept.insert(episode->number).second) continue;
    season.episodes.push_back(std::move(*episode));
  }
  sort_season_episodes(season.episodes);
  return season;
}

WatchNormalised<WatchDetails> normalize_watch_details(const nlohmann::json& document, WatchKind kind,
                                                      std::string_view id, std::string_view tmdb_host) {
  // Stricter than the lists: a details answer must say it succeeded.
  if (member(document, "success") != true) return failure(UpstreamErrorKind::invalid_payload);
  // A details document carries a title's members at its top level, so it is read as a list item
  // first and the fuller fields are added afterwards. An unusable id or title makes the whole
  // document invalid.
  auto item = normalize_watch_item(document, kind, tmdb_host);
  if (!item) return failure(UpstreamErrorKind::invalid_payload);
  // The document's own "type" overrides the kind passed as a hint, so this comparison catches a
  // series answered for a movie with the same id, as well as a wrong id.
  if (item->id != id || item->type != watch_kind_text(kind)) return failure(UpstreamErrorKind::mismatch);

  WatchDetails details{.title = std::move(*item)};
  WatchTitle& title = details.title;
  // The item reader asked for list sizes, so the poster and backdrop are read again from the
  // document at larger ones. The small poster keeps its list size.
  title.poster_url = watch_image_url(first_non_null(document, {"poster", "poster_path"}), "w500", tmdb_host);
  title.backdrop_url = watch_image_url(first_non_null(document, {"backdrop", "backdrop_path"}), "w1280", tmdb_host);
  // Recommendations may mix movies and series, so there is no kind to assume, and an entry without
  // its own usable "type" is dropped.
  details.recommendations = normalize_watch_items(first_non_null(document, {"recommendations", "similar"}),
                                                  std::nullopt, kRecommendationLimit, tmdb_host);
  details.genres = read_genres(member(document, "genres"));
  details.release_date = normalize_watch_date(watch_release_date_value(document));
  details.tagline = text_member(document, "tagline");
  // The item reader tries "release_date" first, the date above "releaseDate". With an empty
  // "release_date" and "releaseDate" of "2020-05-01", the item has no year and 2020 is filled in
  // here. The conversion cannot throw, because normalize_watch_date guarantees four leading
  // digits.
  if (!title.year && details.release_date) title.year = std::stoll(details.release_date->substr(0, 4));
  details.original_language = read_language(first_non_null(document, {"originalLanguage", "original_language"}));
  // A series keeps an absent runtime even when the document gives one; likewise only a series gets
  // its seasons read below.
  if (kind == WatchKind::movie) details.runtime = at_least(json_integer(member(document, "runtime")), 1);
  details.number_of_seasons = at_least(integer_of(document, {"numberOfSeasons", "number_of_seasons"}), 1);
  details.number_of_episodes = at_least(integer_of(document, {"numberOfEpisodes", "number_of_episodes"}), 1);
  if (kind == WatchKind::tv) details.seasons = read_seasons(member(document, "seasons"), tmdb_host);
  details.cast = read_cast(member(document, "cast"), tmdb_host);
  details.videos = read_videos(first_non_null(document, {"videos", "trailers"}));
  return details;
}

}  // namespace orvo
