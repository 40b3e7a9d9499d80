/*
 * Converts relation and episode records to JSON, building each list from one object per record.
 */
#include "portun/src/orvo/records/anime_records.hpp"

namespace orvo {
namespace {

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  // Writes an explicit null so that the member stays in the object when the value is absent.
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json relation_object(const RelationRecord& r) {
  return {
      {"episode_count", or_null(r.episode_count)},
      {"format", or_null(r.format)},
      {"mal_id", r.mal_id},
      {"name", r.name},
      {"relation", r.relation},
      {"source", or_null(r.source)},
      {"year", or_null(r.year)},
  };
}

nlohmann::json episode_object(const EpisodeRecord& e) {
  return {{"mal_id", e.mal_id}, {"number", e.number}, {"title", or_null(e.title)}};
}

}  // namespace

nlohmann::json serialize_relation_list(const std::vector<RelationRecord>& relations) {
  // Starting from array() makes an empty list come out as [] rather than null.
  auto out = nlohmann::json::array();
  for (const auto& r : relations) out.push_back(relation_object(r));
  return out;
}

nlohmann::json serialize_episode_list(const EpisodeList& list) {
  auto episodes = nlohmann::json::array();
  for (const auto& e : list.episodes) episodes.push_back(episode_object(e));
  // The count is the record's own, not the list's size: a count of 12 without episodes gives
  // {"count":12,"episodes":[]}.
  return {{"count", list.count}, {"episodes", std::move(episodes)}};
}

}  // namespace orvo
