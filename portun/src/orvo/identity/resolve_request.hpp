// The body of the two anime resolve routes, read once: the ids object, the
// title, season, format and year, and the two top-level id members; from it
// the request's canonical id table and the key its identity is cached under.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "portun/src/orvo/identity/id_sources.hpp"

namespace orvo {

struct ResolveRequest {
  nlohmann::json ids = nlohmann::json::object();
  std::optional<std::string> title;   // as sent, not trimmed
  std::optional<std::string> season;  // as sent
  std::optional<std::string> format;  // as sent
  std::optional<std::int64_t> year;   // only from a JSON number
  std::optional<nlohmann::json> anilist;  // "anilist_id", else "anilistId"; any kind
  std::optional<nlohmann::json> mal;      // "mal_id", else "malId"; any kind
};

// Nothing when the body is not an object, "ids" is neither an object nor
// null, "title", "season" or "format" is neither a string nor null, or "year"
// is neither null nor a whole number (a numeric string passes the check but
// gives no year).
std::optional<ResolveRequest> parse_resolve_request(const nlohmann::json& body);

// The request's ids: the source keys of "ids", then the top-level AniList and
// MyAnimeList ids for slots still empty.
IdSlots canonical_ids(const ResolveRequest& request);

// The seventeen "key=id" parts joined by '&', then the trimmed lower-case
// title, the year (0 when absent), the lower-case season and format, all
// joined by '|'. Inside every part '%', '&', '=' and '|' are percent-escaped,
// so two different requests can never share a key.
std::string identity_cache_key(const ResolveRequest& request);

}  // namespace orvo
