// The catalogue's four kinds of document (the home rails, a page of search or
// discover results, a season, a title's details) read into the catalogue's own
// records. A document fails as a whole only when it is not what was asked
// for: invalid_payload (not the promised shape, or "success" false), mismatch
// (another season, title or kind than requested) or empty (no home rail has a
// title). Everything else degrades: unusable entries are dropped and fallback
// names stand in for missing ones.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portun/src/orvo/catalogue/route.hpp"
#include "portun/src/orvo/records/catalogue_records.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

struct WatchHomeRail {
  std::string_view name;
  WatchKind kind;
};

// The home rails, in the order the page shows them.
inline constexpr std::array<WatchHomeRail, 8> kWatchHomeRails{{
    {"trending_movies", WatchKind::movie},
    {"popular_movies", WatchKind::movie},
    {"popular_tv", WatchKind::tv},
    {"new_releases", WatchKind::movie},
    {"action_movies", WatchKind::movie},
    {"scifi_movies", WatchKind::movie},
    {"thriller_movies", WatchKind::movie},
    {"comedy_movies", WatchKind::movie},
}};

inline constexpr std::size_t kHomeRailLimit = 40;
inline constexpr std::size_t kPageLimit = 60;
inline constexpr std::size_t kRecommendationLimit = 20;
inline constexpr std::size_t kCastExamined = 20;
inline constexpr std::size_t kVideosExamined = 10;

struct WatchRail {
  std::string_view name;  // one of kWatchHomeRails
  WatchKind kind;
  std::vector<WatchTitle> results;  // 1 to 40
};

struct WatchPage {
  std::int64_t page = 1;
  std::int64_t total_pages = 1;
  std::int64_t total_results = 0;
  std::vector<WatchTitle> results;  // at most 60
};

struct WatchSeason {
  std::string series_id;
  std::uint16_t number = 0;
  std::string name;
  std::optional<std::string> overview;
  std::optional<std::string> poster_url;
  std::optional<std::string> air_date;
  std::vector<WatchEpisode> episodes;  // ascending by number, each number once
};

struct WatchSeasonSummary {
  std::int64_t number = 0;  // 0 is the specials
  std::string name;
  std::optional<std::int64_t> episode_count;
  std::optional<std::string> air_date;
  std::optional<std::string> poster_url;
  std::optional<std::string> overview;
};

struct WatchDetails {
  WatchTitle title;  // poster at w500, backdrop at w1280
  std::optional<std::string> tagline;
  std::vector<std::string> genres;
  std::optional<std::string> release_date;
  std::optional<std::string> original_language;
  std::optional<std::int64_t> runtime;  // movies only
  std::optional<std::int64_t> number_of_seasons;
  std::optional<std::int64_t> number_of_episodes;
  std::vector<WatchSeasonSummary> seasons;  // ascending by number; empty for a movie
  std::vector<WatchCastMember> cast;        // at most 20
  std::vector<WatchVideo> videos;           // at most 10
  std::vector<WatchTitle> recommendations;  // at most 20
};

template <typename T>
using WatchNormalised = std::expected<T, UpstreamError>;

WatchNormalised<std::vector<WatchRail>> normalize_watch_home(const nlohmann::json& document,
                                                             std::string_view tmdb_host);
WatchNormalised<WatchPage> normalize_watch_page(const nlohmann::json& document, WatchKind kind,
                                                std::string_view tmdb_host);
WatchNormalised<WatchSeason> normalize_watch_season(const nlohmann::json& document, std::string_view series_id,
                                                    std::uint16_t number, std::string_view tmdb_host);
WatchNormalised<WatchDetails> normalize_watch_details(const nlohmann::json& document, WatchKind kind,
                                                      std::string_view id, std::string_view tmdb_host);

// The release-date member of a details document: "releaseDate", else
// "release_date", else "first_air_date".
const nlohmann::json& watch_release_date_value(const nlohmann::json& document);

// By number, ascending; equal numbers keep their order.
void sort_season_episodes(std::vector<WatchEpisode>& episodes);

}  // namespace orvo
