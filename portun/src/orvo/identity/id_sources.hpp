// The vocabulary in which the identity service talks about an anime's ids:
// the seventeen identifier sources in their fixed order, a table with one
// optional id text per source, and the rule that turns any JSON value into an
// id text. Every id is held as text, whatever its source.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvo {

// The sources in their fixed order: the order of the slots, of the identity
// cache key and of every loop over all sources. The key is the JSON member
// name and the slot's name.
inline constexpr std::array<std::string_view, 17> kIdSourceKeys{
    "anilist",          "mal",        "anidb",          "kitsu",   "tmdb",          "tmdbSeason",
    "imdb",             "tvdb",       "tvdbSeason",     "animePlanet", "liveChart", "animeNewsNetwork",
    "aniSearch",        "simkl",      "animeCountdown", "anikoto", "anikotoEpisode",
};

// The same order, by name.
enum class IdSource : std::size_t {
  anilist, mal, anidb, kitsu, tmdb, tmdb_season, imdb, tvdb, tvdb_season, anime_planet,
  live_chart, anime_news_network, ani_search, simkl, anime_countdown, anikoto, anikoto_episode,
};

// One optional id text per source.
class IdSlots {
 public:
  const std::optional<std::string>& operator[](IdSource source) const { return slots_[index(source)]; }
  std::optional<std::string>& operator[](IdSource source) { return slots_[index(source)]; }
  const std::optional<std::string>& at(std::size_t i) const { return slots_[i]; }
  std::optional<std::string>& at(std::size_t i) { return slots_[i]; }
  bool any() const;

  friend bool operator==(const IdSlots&, const IdSlots&) = default;

 private:
  static std::size_t index(IdSource source) { return static_cast<std::size_t>(source); }
  std::array<std::optional<std::string>, kIdSourceKeys.size()> slots_;
};

inline std::string_view source_key(IdSource source) { return kIdSourceKeys[static_cast<std::size_t>(source)]; }

// The index of an exact, case-sensitive key; nothing for any other text.
std::optional<std::size_t> source_key_index(std::string_view key);

// A number above zero and finite, through a 64-bit float: a whole value in
// decimal (saturating at 2^63 - 1), a fraction in its shortest form without
// exponent. A string trimmed of Unicode white space, unless that leaves it
// empty, starting with '-' or made of zeros only. Anything else: nothing.
std::optional<std::string> json_id_text(const nlohmann::json& value);

// Each source key's member of `object` read through json_id_text; other
// members are ignored.
IdSlots collect_request_ids(const nlohmann::json& object);

// The member's text when it is a JSON string, unchanged; else nothing.
std::optional<std::string> ids_member_text(const nlohmann::json& object, std::string_view name);

// {key: id text} for every filled slot (members in name order).
nlohmann::json write_ids_json(const IdSlots& ids);

}  // namespace orvo
