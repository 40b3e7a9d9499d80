/*
 * Adds ids, titles and other facts from Kitsu to an identity, starting from the ids it already
 * has. With a Kitsu id it fetches that anime's mappings directly; otherwise it offers the other
 * ids one by one to the mapping search and stops at the first that leads to an anime. A successful
 * search takes three steps: external id to mapping, mapping to anime, anime to its full list of
 * mappings. Both ways end in the same merge, which runs only once the mappings have arrived, so a
 * failed attempt leaves the identity unchanged.
 */
#include "portun/src/orvo/identity/kitsu_mapping.hpp"

#include <array>

#include "platform/text/trim.hpp"
#include "platform/text/unicode.hpp"
#include "platform/text/weburl.hpp"
#include "portun/src/orvo/identity/id_sources.hpp"
#include "portun/src/orvo/identity/identity_facts.hpp"
#include "portun/src/orvo/identity/identity_requests.hpp"
#include "portun/src/orvo/records/json_values.hpp"

namespace orvo {

namespace asio = boost::asio;

namespace {

// One try in the mapping search: which of the identity's ids to send, and under which site name.
// An id kind may have several rows: a TMDB id does not tell a series from a film, so it is tried
// as "themoviedb/tv" and then as "themoviedb/movie".
struct LookupSite {
  IdSource slot;
  std::string_view site;  // Kitsu's "externalSite"
};

// The order in which an identity's ids are offered to Kitsu's mapping search.
constexpr std::array<LookupSite, 13> kKitsuLookupOrder{{
    {IdSource::anilist, "anilist/anime"},
    {IdSource::mal, "myanimelist/anime"},
    {IdSource::anidb, "anidb"},
    {IdSource::imdb, "imdb"},
    {IdSource::tvdb, "thetvdb/series"},
    {IdSource::tvdb_season, "thetvdb/season"},
    {IdSource::tmdb, "themoviedb/tv"},
    {IdSource::tmdb, "themoviedb/movie"},
    {IdSource::tmdb_season, "themoviedb/season"},
    {IdSource::anime_planet, "anime-planet/anime"},
    {IdSource::live_chart, "livechart"},
    {IdSource::ani_search, "anisearch"},
    {IdSource::anime_news_network, "animenewsnetwork"},
}};

struct SiteSlot {
  std::string_view site;  // lower-cased "externalSite"
  std::string_view key;
};

// Reads replies where the lookup table writes queries, so it also accepts spellings that are never
// sent, such as plain "thetvdb". Season ids have keys of their own: "thetvdb/season" gives
// "tvdbSeason", not "tvdb". The site column must be lower case, as read_mapping lowers the name
// before it searches.
constexpr std::array<SiteSlot, 21> kKitsuSiteSlots{{
    {"anilist/anime", "anilist"},
    {"myanimelist/anime", "mal"},
    {"anidb", "anidb"},
    {"imdb", "imdb"},
    {"imdb/title", "imdb"},
    {"thetvdb", "tvdb"},
    {"thetvdb/series", "tvdb"},
    {"thetvdb/season", "tvdbSeason"},
    {"themoviedb", "tmdb"},
    {"themoviedb/tv", "tmdb"},
    {"themoviedb/movie", "tmdb"},
    {"themoviedb/season", "tmdbSeason"},
    {"anime-planet", "animePlanet"},
    {"anime-planet/anime", "animePlanet"},
    {"livechart", "liveChart"},
    {"livechart/me", "liveChart"},
    {"anisearch", "aniSearch"},
    {"animenewsnetwork", "animeNewsNetwork"},
    {"animenewsnetwork/encyclopedia", "animeNewsNetwork"},
    {"simkl", "simkl"},
    {"animecountdown", "animeCountdown"},
}};

// The key and id one mapping record gives, when it is usable.
std::optional<std::pair<std::string_view, std::string>> read_mapping(const nlohmann::json& mapping) {
  const auto& attributes = member(mapping, "attributes");
  const auto& site = member(attributes, "externalSite");
  const auto& id = member(attributes, "externalId");
  if (!site.is_string() || !id.is_string()) return std::nullopt;
  const std::string lower = platform::unicode::lower_case(site.get_ref<const std::string&>());
  const auto row = std::ranges::find(kKitsuSiteSlots, std::string_view(lower), &SiteSlot::site);
  if (row == kKitsuSiteSlots.end()) return std::nullopt;
  // The key views the static table and stays valid after the mapping is gone; the id is copied.
  return std::pair{row->key, id.get<std::string>()};
}

// The id of the first element of a mapping search's "data": a string as it
// is, a number as its JSON text.
std::optional<std::string> first_mapping_id(const std::optional<nlohmann::json>& reply) {
  if (!reply) return std::nullopt;
  const auto& data = member(*reply, "data");
  if (!data.is_array() || data.empty()) return std::nullopt;
  const auto& id = member(data.front(), "id");
  if (id.is_string()) return id.get<std::string>();
  if (id.is_number()) return id.dump();
  return std::nullopt;
}

// The "data" object of a reply when its "id" is a string.
std::optional<nlohmann::json> anime_record(const std::optional<nlohmann::json>& reply) {
  if (!reply) return std::nullopt;
  const auto& data = member(*reply, "data");
  // map_through reads this id as a string without a further test, and that read would throw on
  // another type.
  if (!data.is_object() || !member(data, "id").is_string()) return std::nullopt;
  return data;
}

// The Kitsu anime behind one external id, with its mappings.
asio::awaitable<bool> map_through(UpstreamClient& upstream, AnimeIdentity& identity, std::string_view site,
                                  const std::string& id) {
  // Form encoding keeps an id that contains '&' or '=' inside its one query value.
  const auto query = platform::weburl::form_encode_pairs({{"filter[external_site]", site}, {"filter[external_id]", id}});
  const auto search = kitsu_address(upstream, "/mappings?" + query);
  if (!search) co_return false;
  const auto mapping_id = first_mapping_id(co_await identity_get_json(upstream.client, *search));
  // The mapping id comes from Kitsu's reply: it must stay one path segment.
  if (!mapping_id || !platform::weburl::is_usable_path_id(*mapping_id)) co_return false;
  const auto item =
      kitsu_address(upstream, "/mappings/" + platform::weburl::encode_path_segment(*mapping_id) + "/item");
  if (!item) co_return false;
  auto record = anime_record(co_await identity_get_json(upstream.client, *item));
  if (!record) co_return false;
  auto mappings = co_await fetch_kitsu_mappings(upstream, (*record)["id"].get<std::string>());
  // An anime without its mappings counts as a failed try, even though its record has arrived;
  // nothing is merged and the caller goes on to the next site.
  if (!mappings) co_return false;
  merge_kitsu_mappings(identity, *record, *mappings);
  co_return true;
}

// The Kitsu anime of a known Kitsu id: its mappings are required, its record
// is not (the id alone stands in for it).
asio::awaitable<KitsuMapping> map_known(UpstreamClient& upstream, AnimeIdentity& identity,
                                        const std::string& kitsu_id) {
  auto mappings = co_await fetch_kitsu_mappings(upstream, kitsu_id);
  if (!mappings) {
    const auto kind = mappings.error().kind;
    // These kinds mean that the id itself is no use, which includes an id that
    // fetch_kitsu_mappings refuses before it sends a request. Other kinds, such as `unconfigured`,
    // say nothing about the id and become `own_id_unavailable`.
    const bool answered = kind == UpstreamErrorKind::not_found || kind == UpstreamErrorKind::invalid_payload;
    co_return answered ? KitsuMapping::own_id_unknown : KitsuMapping::own_id_unavailable;
  }
  nlohmann::json record = {{"id", kitsu_id}};
  if (const auto base = kitsu_address(upstream, "/anime/")) {
    const auto reply = co_await identity_get_json(upstream.client, append_path_segment(*base, kitsu_id));
    // The const operator[] needs the key to exist, which the is_object test has just established.
    if (reply && member(*reply, "data").is_object()) record = (*reply)["data"];
  }
  merge_kitsu_mappings(identity, record, *mappings);
  co_return KitsuMapping::merged;
}

}  // namespace

std::optional<std::string> kitsu_address(const UpstreamClient& upstream, std::string_view path) {
  return upstream.endpoints.address(Endpoint::KitsuApi, path);
}

asio::awaitable<std::expected<std::vector<nlohmann::json>, UpstreamError>> fetch_kitsu_mappings(
    UpstreamClient& upstream, std::string kitsu_id) {
  // The id may come from the identity or from a Kitsu reply, so it is tested here for both, before
  // it enters a path.
  if (!platform::weburl::is_usable_path_id(kitsu_id)) {
    co_return std::unexpected(upstream_error(UpstreamErrorKind::invalid_payload));
  }
  const auto base = kitsu_address(upstream, "/anime/");
  if (!base) co_return std::unexpected(upstream_error(UpstreamErrorKind::unconfigured));
  const auto reply =
      co_await identity_fetch_json(upstream.client, append_path_segment(*base, kitsu_id) + "/mappings");
  if (!reply) co_return std::unexpected(reply.error());
  const auto& data = member(*reply, "data");
  // An empty array is a success with no mappings; only a missing or different "data" is an error.
  if (!data.is_array()) co_return std::unexpected(upstream_error(UpstreamErrorKind::invalid_payload));
  co_return std::vector<nlohmann::json>(data.begin(), data.end());
}

std::optional<std::string> mapped_id(const std::vector<nlohmann::json>& mappings, std::string_view key) {
  for (const auto& mapping : mappings) {
    // The first usable mapping for the key wins, which agrees with the first-writer rule of the
    // merge.
    if (auto read = read_mapping(mapping); read && read->first == key) return std::move(read->second);
  }
  return std::nullopt;
}

// The record's own facts go in before the mapped ids, and values already on the identity stay. A
// caller needs no complete record: without an attributes object only the id and the mappings
// count.
void merge_kitsu_mappings(AnimeIdentity& identity, const nlohmann::json& record,
                          const std::vector<nlohmann::json>& mappings) {
  if (const auto& id = member(record, "id"); id.is_string()) put_identity_id(identity, "kitsu", id.get<std::string>());
  const auto& attributes = member(record, "attributes");
  if (attributes.is_object()) {
    for (const auto& title : kitsu_titles(record)) push_title_value(identity.titles, title);
    if (!identity.year) identity.year = kitsu_start_year(attributes);
    if (!identity.format) {
      if (const auto subtype = json_str(member(attributes, "subtype"))) identity.format = std::string(*subtype);
    }
    if (!identity.episodes) identity.episodes = json_integer(member(attributes, "episodeCount"));
  }
  for (const auto& mapping : mappings) {
    // "thetvdb" and "thetvdb/series" both give "tvdb"; if a reply holds both, the earlier mapping
    // stays.
    if (auto read = read_mapping(mapping)) put_identity_id(identity, read->first, std::move(read->second));
  }
  // The tag records that Kitsu was merged, even if each of its values was already known.
  push_mapping_source(identity, "kitsu");
}

asio::awaitable<KitsuMapping> kitsu_cross_map(UpstreamClient& upstream, AnimeIdentity& identity) {
  const IdSlots slots = collect_request_ids(identity.ids);
  // A known Kitsu id decides alone: when it fails, the other ids are not tried.
  if (const auto& kitsu_id = slots[IdSource::kitsu]) co_return co_await map_known(upstream, identity, *kitsu_id);
  for (const auto& [slot, site] : kKitsuLookupOrder) {
    const auto& id = slots[slot];
    if (!id) continue;
    // A request that fails also moves on to the next row, so `not_found` covers tries that got no
    // answer as well as those that found nothing.
    if (co_await map_through(upstream, identity, site, *id)) co_return KitsuMapping::merged;
  }
  co_return KitsuMapping::not_found;
}

}  // namespace orvo
