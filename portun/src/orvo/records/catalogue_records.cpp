/*
 * Turns catalogue records into JSON and stores lists of them in a caller's object. Each list
 * writer hands its vector and a per-record builder to array_of, then assigns the finished array to
 * one member. The builders set the required fields first and add any optional ones through
 * set_if_known, except ratings, which go through serialize_rating_field.
 */
#include "portun/src/orvo/records/catalogue_records.hpp"

#include <cmath>

namespace orvo {
namespace {

template <typename T>
void set_if_known(nlohmann::json& object, const char* member, const std::optional<T>& value) {
  // Presence is tested, not the value: a present empty string or zero is still written.
  if (value) object[member] = *value;
}

nlohmann::json episode_object(const WatchEpisode& e) {
  nlohmann::json out = {{"number", e.number}, {"name", e.name}};
  set_if_known(out, "overview", e.overview);
  set_if_known(out, "stillUrl", e.still_url);
  set_if_known(out, "airDate", e.air_date);
  // There are three outcomes: no rating leaves the member out, 8.5 is written as 8.5, and a
  // present NaN becomes null.
  if (e.rating) serialize_rating_field(out, *e.rating);
  set_if_known(out, "runtime", e.runtime);
  return out;
}

nlohmann::json cast_object(const WatchCastMember& c) {
  nlohmann::json out = {{"name", c.name}};
  set_if_known(out, "character", c.character);
  set_if_known(out, "profileUrl", c.profile_url);
  return out;
}

nlohmann::json video_object(const WatchVideo& v) {
  // Each inner brace is a pair that starts with a string, so nlohmann reads the whole list as an
  // object, not an array.
  return {{"key", v.key}, {"name", v.name}, {"site", v.site}, {"type", v.type}};
}

template <typename Record, typename Write>
nlohmann::json array_of(const std::vector<Record>& records, Write write) {
  // Starting from an explicit array makes an empty list come out as []; a default-constructed json
  // would stay null.
  auto out = nlohmann::json::array();
  for (const auto& r : records) out.push_back(write(r));
  return out;
}

}  // namespace

nlohmann::json watch_title_object(const WatchTitle& t) {
  nlohmann::json out = {{"id", t.id}, {"type", t.type}, {"title", t.title}};
  set_if_known(out, "year", t.year);
  if (t.rating) serialize_rating_field(out, *t.rating);
  set_if_known(out, "posterUrl", t.poster_url);
  set_if_known(out, "posterSmallUrl", t.poster_small_url);
  set_if_known(out, "backdropUrl", t.backdrop_url);
  set_if_known(out, "overview", t.overview);
  return out;
}

void serialize_watch_title(nlohmann::json& object, std::string_view member, const std::vector<WatchTitle>& titles) {
  object[std::string(member)] = array_of(titles, watch_title_object);
}

void serialize_watch_episode(nlohmann::json& object, const std::vector<WatchEpisode>& episodes) {
  object["episodes"] = array_of(episodes, episode_object);
}

void serialize_cast_member(nlohmann::json& object, const std::vector<WatchCastMember>& cast) {
  object["cast"] = array_of(cast, cast_object);
}

void serialize_video(nlohmann::json& object, const std::vector<WatchVideo>& videos) {
  object["videos"] = array_of(videos, video_object);
}

void serialize_rating_field(nlohmann::json& object, double rating) {
  // JSON has no form for NaN or infinity, hence the null.
  object["rating"] = std::isfinite(rating) ? nlohmann::json(rating) : nlohmann::json(nullptr);
}

void serialize_episodes_field(nlohmann::json& object, std::optional<std::int64_t> episodes) {
  // Shares the member name "episodes" with serialize_watch_episode, so on one object the later
  // call replaces the earlier one's value.
  object["episodes"] = episodes ? nlohmann::json(*episodes) : nlohmann::json(nullptr);
}

}  // namespace orvo
