// Every outside base address the engine uses, by name. Each can be set by the
// environment variable NALVO_ENDPOINT_<NAME>, read once at start-up and
// checked: https, no credentials, and a target the outbound policy accepts. A
// bad value stops start-up. Public APIs that document an official address have
// it as default; every other service has none and counts as not configured
// until the user names it, which makes the features behind it unavailable.
#pragma once

#include "platform/base/env.hpp"
#include "platform/base/error.hpp"
#include "platform/text/weburl.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::upstream {

enum class Endpoint : std::uint8_t {
  AnilistGraphql,
  KitsuApi,
  JikanApi,
  TmdbImages,
  MegaplaySite,
  MegavidSite,
  FramexApi,
  FramexApiB,
  FramexApiC,
  FramexMedia,
  FramexHls,
  FramexSubtitles,
  FramexIntro,
  FramexRelayA,
  FramexRelayB,
  FramexSite,
  FramexPlayerA,  // framex movie servers 0 and 1
  FramexPlayerB,  // server 2
  FramexPlayerC,  // server 3
  FramexPlayerD,  // server 4
  MovySite,
  MovyApi,
  MovyLookup,
  SubtitleSearch,
  TitlesApi,
  AnikotoApi,
  AnikotoSite,
  IdMappingApi,
};

struct EndpointEntry {
  Endpoint endpoint;
  std::string_view name;           // NALVO_ENDPOINT_<name>
  std::string_view default_value;  // empty: not configured unless set
  std::string_view what;
};

inline constexpr std::array<EndpointEntry, 28> kEndpointEntries{{
    {Endpoint::AnilistGraphql, "ANILIST_GRAPHQL", "https://graphql.anilist.co/", "AniList GraphQL API"},
    {Endpoint::KitsuApi, "KITSU_API", "https://kitsu.app/api/edge/", "Kitsu JSON:API"},
    {Endpoint::JikanApi, "JIKAN_API", "https://api.jikan.moe/v4/", "Jikan v4 API"},
    {Endpoint::TmdbImages, "TMDB_IMAGES", "https://image.tmdb.org/", "TMDB image host"},
    {Endpoint::MegaplaySite, "MEGAPLAY_SITE", "", "megaplay site"},
    {Endpoint::MegavidSite, "MEGAVID_SITE", "", "megavid site"},
    {Endpoint::FramexApi, "FRAMEX_API", "", "framex API"},
    {Endpoint::FramexApiB, "FRAMEX_API_B", "", "framex API, second mirror"},
    {Endpoint::FramexApiC, "FRAMEX_API_C", "", "framex API, third mirror"},
    {Endpoint::FramexMedia, "FRAMEX_MEDIA", "", "framex anime media host"},
    {Endpoint::FramexHls, "FRAMEX_HLS", "", "framex anime playlist host"},
    {Endpoint::FramexSubtitles, "FRAMEX_SUBTITLES", "", "framex anime subtitle host"},
    {Endpoint::FramexIntro, "FRAMEX_INTRO", "", "framex intro placeholder address"},
    {Endpoint::FramexRelayA, "FRAMEX_RELAY_A", "", "framex movie relay host"},
    {Endpoint::FramexRelayB, "FRAMEX_RELAY_B", "", "framex movie relay host"},
    {Endpoint::FramexSite, "FRAMEX_SITE", "", "framex site"},
    {Endpoint::FramexPlayerA, "FRAMEX_PLAYER_A", "", "framex movie player site of servers 0 and 1"},
    {Endpoint::FramexPlayerB, "FRAMEX_PLAYER_B", "", "framex movie player site of server 2"},
    {Endpoint::FramexPlayerC, "FRAMEX_PLAYER_C", "", "framex movie player site of server 3"},
    {Endpoint::FramexPlayerD, "FRAMEX_PLAYER_D", "", "framex movie player site of server 4"},
    {Endpoint::MovySite, "MOVY_SITE", "", "movy site"},
    {Endpoint::MovyApi, "MOVY_API", "", "movy API"},
    {Endpoint::MovyLookup, "MOVY_LOOKUP", "", "movy title lookup service"},
    {Endpoint::SubtitleSearch, "SUBTITLE_SEARCH", "", "subtitle search service"},
    {Endpoint::TitlesApi, "TITLES_API", "", "movie and show catalogue"},
    {Endpoint::AnikotoApi, "ANIKOTO_API", "", "anikoto API"},
    {Endpoint::AnikotoSite, "ANIKOTO_SITE", "", "anikoto site"},
    {Endpoint::IdMappingApi, "ID_MAPPING_API", "", "anime id mapping API"},
}};

// The first address each streaming provider needs: the megaplay and megavid
// sites, the framex API mirrors (anime and movie servers), the framex-title
// catalogue and the movy API. With none of them there is nothing to play.
inline constexpr std::array<Endpoint, 7> kStreamProviderEntries{
    Endpoint::MegaplaySite, Endpoint::MegavidSite, Endpoint::FramexApi, Endpoint::FramexApiB,
    Endpoint::FramexApiC,   Endpoint::TitlesApi,   Endpoint::MovyApi};

const EndpointEntry& entry_of(Endpoint endpoint);
// "NALVO_ENDPOINT_" + name.
std::string variable_of(Endpoint endpoint);

class Endpoints {
 public:
  // Reads and checks every entry. An empty value switches an entry off,
  // default or not. The error names the variable and what is wrong with it.
  static platform::Result<Endpoints> load(const platform::env::Lookup& environment);
  // The table with defaults only, as start-up builds it without variables.
  static Endpoints defaults();

  // The base address, or none when not configured.
  const std::optional<platform::weburl::Url>& get(Endpoint endpoint) const;
  bool configured(Endpoint endpoint) const { return get(endpoint).has_value(); }
  // The host of a configured entry, as a parsed address shows it.
  std::optional<std::string> host(Endpoint endpoint) const;
  // Names of the entries without an address, in table order.
  std::vector<std::string_view> not_configured() const;
  // Whether any streaming provider has its first address.
  bool any_stream_provider() const;

  // Writes the one start-up line naming what is not configured (nothing when
  // everything is). The caller calls it once.
  void log_not_configured() const;

 private:
  std::array<std::optional<platform::weburl::Url>, kEndpointEntries.size()> urls_;
};

}  // namespace velto::upstream
