// The records of the anime replies and their JSON form, the contract with the
// web interface: every member always written (an absent field as null), the
// members of each object in ascending byte order of their names, integers as
// JSON integers, lists in the producer's order.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvo {

// One related entry of an anime.
struct RelationRecord {
  std::int64_t mal_id = 0;
  std::string name;
  std::string relation;  // "Self" for the anime itself
  std::optional<std::string> format;
  std::optional<std::int64_t> year;
  std::optional<std::int64_t> episode_count;
  std::optional<std::string> source;  // the outside service it was read from

  friend bool operator==(const RelationRecord&, const RelationRecord&) = default;
};

struct EpisodeRecord {
  std::int64_t mal_id = 0;
  std::int64_t number = 0;
  std::optional<std::string> title;

  friend bool operator==(const EpisodeRecord&, const EpisodeRecord&) = default;
};

// The episodes reply: the count it states and the episodes (none in a reply
// that gives the count only).
struct EpisodeList {
  std::int64_t count = 0;
  std::vector<EpisodeRecord> episodes;

  friend bool operator==(const EpisodeList&, const EpisodeList&) = default;
};

// [{"episode_count","format","mal_id","name","relation","source","year"}, ...]
nlohmann::json serialize_relation_list(const std::vector<RelationRecord>& relations);

// {"count": n, "episodes": [{"mal_id","number","title"}, ...]}
nlohmann::json serialize_episode_list(const EpisodeList& list);

}  // namespace orvo
