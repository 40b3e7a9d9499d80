// Every outside base address of the metadata service, by name. Each can be
// set by the environment variable NALVO_ENDPOINT_<NAME>, read once at
// start-up and checked: https, no credentials, no query or fragment, and a
// host (any host: the service reaches nothing but these addresses, so one on
// the user's own network is fine). A bad value stops start-up. AniList,
// Jikan, Kitsu and the TMDB image host document official addresses and have
// them as defaults; anikoto, the id mapping and the catalogue service
// have none and count as not configured until named, which makes the routes
// behind them answer their "unavailable" error. A name the engine shares
// (AniList, Kitsu, Jikan, anikoto, id mapping, TMDB images) is one variable
// for both.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/env.hpp"
#include "platform/base/error.hpp"
#include "platform/text/weburl.hpp"

namespace orvo {

enum class Endpoint : std::uint8_t {
  AnilistGraphql,   // the GraphQL endpoint itself: requests are POSTed to it
  JikanApi,         // the v4 base; paths such as "/anime/21/full" are appended
  KitsuApi,         // the JSON:API base ("/api/edge")
  AnikotoApi,       // the anikoto API origin; series live under "/series/"
  IdMappingApi,
  CatalogueApi,     // the movie and show catalogue's first mirror
  CatalogueMirror,  // its second mirror, tried when the first fails
  CatalogueSite,    // the catalogue's web site, named in "referer" and "origin"
  TmdbImages,       // the TMDB image host, whose image sizes the catalogue rewrites
};

struct EndpointEntry {
  Endpoint endpoint;
  std::string_view name;           // NALVO_ENDPOINT_<name>
  std::string_view default_value;  // empty: not configured unless set
  std::string_view what;
};

inline constexpr std::array<EndpointEntry, 9> kEndpointEntries{{
    {Endpoint::AnilistGraphql, "ANILIST_GRAPHQL", "https://graphql.anilist.co/", "AniList GraphQL API"},
    {Endpoint::JikanApi, "JIKAN_API", "https://api.jikan.moe/v4/", "Jikan v4 API"},
    {Endpoint::KitsuApi, "KITSU_API", "https://kitsu.app/api/edge/", "Kitsu JSON:API"},
    {Endpoint::AnikotoApi, "ANIKOTO_API", "", "anikoto API"},
    {Endpoint::IdMappingApi, "ID_MAPPING_API", "", "anime id mapping API"},
    {Endpoint::CatalogueApi, "CATALOGUE_API", "", "movie and show catalogue"},
    {Endpoint::CatalogueMirror, "CATALOGUE_API_MIRROR", "", "movie and show catalogue, second mirror"},
    {Endpoint::CatalogueSite, "CATALOGUE_SITE", "", "movie and show catalogue web site"},
    {Endpoint::TmdbImages, "TMDB_IMAGES", "https://image.tmdb.org/", "TMDB image host"},
}};

const EndpointEntry& entry_of(Endpoint endpoint);
// "NALVO_ENDPOINT_" + name.
std::string variable_of(Endpoint endpoint);

class Endpoints {
 public:
  // Reads and checks every entry. An empty value switches an entry off,
  // default or not. The error names the variable and what is wrong with it.
  static platform::Result<Endpoints> load(const platform::env::Lookup& environment);
  // The table with defaults only.
  static Endpoints defaults();
  // Only the entries given, each as it would be read from the environment
  // (tests point the service at their fakes this way).
  static platform::Result<Endpoints> with(std::initializer_list<std::pair<Endpoint, std::string_view>> entries);

  // The base address, or none when not configured.
  const std::optional<platform::weburl::Url>& get(Endpoint endpoint) const;
  bool configured(Endpoint endpoint) const { return get(endpoint).has_value(); }
  // The base with `path` (which starts with '/') appended after the base's own
  // path, without doubling the '/' between them; none when not configured.
  std::optional<std::string> address(Endpoint endpoint, std::string_view path = {}) const;
  // Names of the entries without an address, in table order.
  std::vector<std::string_view> not_configured() const;

  // Writes the one start-up line naming what is not configured (nothing when
  // everything is). The caller calls it once.
  void log_not_configured() const;

 private:
  std::array<std::optional<platform::weburl::Url>, kEndpointEntries.size()> urls_;
};

}  // namespace orvo
