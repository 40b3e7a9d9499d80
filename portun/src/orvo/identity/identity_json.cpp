/*
 * Builds the JSON reply for an identity, with one helper writing null for a missing optional value
 * and the episodes field added to the finished object.
 */
#include "portun/src/orvo/identity/identity_json.hpp"

#include "portun/src/orvo/records/catalogue_records.hpp"

namespace orvo {

namespace {

template <typename T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json identity_json(const AnimeIdentity& identity) {
  // The ids may still be null JSON when none was stored; the reply then carries {}.
  nlohmann::json object = {
      {"format", or_null(identity.format)},
      {"ids", identity.ids.is_object() ? identity.ids : nlohmann::json::object()},
      {"mappingConfidence", or_null(identity.mapping_confidence)},
      {"mappingSources", identity.mapping_sources},
      {"mappingWarnings", identity.mapping_warnings},
      {"season", or_null(identity.season)},
      {"titles", identity.titles},
      {"year", or_null(identity.year)},
  };
  serialize_episodes_field(object, identity.episodes);
  return object;
}

}  // namespace orvo
