// The records nested in the movie and show catalogue's replies (titles,
// episodes, cast, videos) and their JSON form: optional members left out when
// absent (never null), members in ascending byte order of their names, the
// rating as a floating-point number (8 is written 8.0).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cache/clock.hpp"

namespace orvo {

struct WatchTitle {
  std::string id;
  std::string type;  // "movie" or "tv"
  std::string title;
  std::optional<std::int64_t> year;
  std::optional<double> rating;
  std::optional<std::string> poster_url;
  std::optional<std::string> poster_small_url;
  std::optional<std::string> backdrop_url;
  std::optional<std::string> overview;
};

struct WatchEpisode {
  std::int64_t number = 0;
  std::string name;
  std::optional<std::string> overview;
  std::optional<std::string> still_url;
  std::optional<std::string> air_date;
  std::optional<double> rating;
  std::optional<std::int64_t> runtime;
};

struct WatchCastMember {
  std::string name;
  std::optional<std::string> character;
  std::optional<std::string> profile_url;
};

struct WatchVideo {
  std::string key;
  std::string name;
  std::string site;
  std::string type;
};

// A catalogue reply as the catalogue cache keeps it: the very body answered,
// served while the current time is before `fresh_until`.
struct CachedWatchReply {
  nlohmann::json reply;
  platform::cache::Instant fresh_until{};
};

// One title's object: "id", "type", "title" and the known optional members.
nlohmann::json watch_title_object(const WatchTitle& title);

// Each writer sets one member of `object` (replacing a member of that name):
// the list writers an array with one object per record, in list order, even
// when the list is empty.
void serialize_watch_title(nlohmann::json& object, std::string_view member, const std::vector<WatchTitle>& titles);
void serialize_watch_episode(nlohmann::json& object, const std::vector<WatchEpisode>& episodes);
void serialize_cast_member(nlohmann::json& object, const std::vector<WatchCastMember>& cast);
void serialize_video(nlohmann::json& object, const std::vector<WatchVideo>& videos);

// "rating": the number, or null when it is not finite.
void serialize_rating_field(nlohmann::json& object, double rating);
// "episodes" of the identity reply: the count, or null when it is not known.
void serialize_episodes_field(nlohmann::json& object, std::optional<std::int64_t> episodes);

}  // namespace orvo
