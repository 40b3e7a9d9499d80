/*
 * Gathers titles, ids, tags and warnings from JSON records into an identity, and decides whether a
 * Kitsu search result is the show being looked for. The put and push functions add a value only
 * when it is new, so the order in which a caller reads its records decides which id wins and which
 * title comes first. A search match goes from a record through its title list to normalised keys,
 * then to the year and format tests. External links pass through site-name and address parsing
 * before they meet the same id rule.
 */
#include "portun/src/orvo/identity/identity_facts.hpp"

#include <algorithm>
#include <array>

#include "platform/text/trim.hpp"
#include "platform/text/unicode.hpp"
#include "portun/src/orvo/errors/messages.hpp"
#include "portun/src/orvo/identity/id_sources.hpp"
#include "portun/src/orvo/records/json_values.hpp"

namespace orvo {

namespace {

bool listed(const std::vector<std::string>& list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

// The comparison is exact, so "Naruto" and "naruto" are both kept; callers that want looser
// matching compare normalised titles instead.
void push_unique(std::vector<std::string>& list, std::string_view text) {
  if (!listed(list, text)) list.emplace_back(text);
}

struct SiteRow {
  std::string_view site;  // normalised
  std::string_view key;
};

// Two spellings may share a key: "myanimelist" and "mal" both give "mal". The site column must be
// written in the form normalized_site produces, because the lookup compares whole strings; a row
// spelled "anime-planet" would never match.
constexpr std::array<SiteRow, 14> kSiteKeys{{
    {"imdb", "imdb"},
    {"anidb", "anidb"},
    {"kitsu", "kitsu"},
    {"anilist", "anilist"},
    {"myanimelist", "mal"},
    {"mal", "mal"},
    {"animeplanet", "animePlanet"},
    {"livechart", "liveChart"},
    {"themoviedb", "tmdb"},
    {"tmdb", "tmdb"},
    {"thetvdb", "tvdb"},
    {"tvdb", "tvdb"},
    {"animenewsnetwork", "animeNewsNetwork"},
    {"anisearch", "aniSearch"},
}};

std::string normalized_site(std::string_view site) {
  std::string lower = platform::unicode::lower_case(site);
  // "Anime-Planet", "anime planet" and "anime_planet" all become "animeplanet".
  std::erase_if(lower, [](char c) { return c == ' ' || c == '-' || c == '_'; });
  return lower;
}

// The first "aid=" piece of the address cut at '?' and '&'.
std::optional<std::string_view> anidb_aid(std::string_view address) {
  // With "x?show=anime&aid=23" the pieces are "x", "show=anime" and "aid=23", and the result is
  // "23". Each turn removes at least the separator, so the loop ends.
  while (true) {
    const auto cut = address.find_first_of("?&");
    const std::string_view piece = address.substr(0, cut);
    if (piece.starts_with("aid=")) return piece.substr(4);
    if (cut == std::string_view::npos) return std::nullopt;
    address.remove_prefix(cut + 1);
  }
}

// The last non-empty path piece after the scheme and host; nothing when the
// address has no path piece or the piece names a file or host.
std::optional<std::string_view> last_path_piece(std::string_view address) {
  // The query and fragment go first, so that a slash or dot inside them cannot be taken for part
  // of the path.
  address = address.substr(0, address.find_first_of("?#"));
  if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
    // The host is dropped but its following slash stays. An address that ends after the host has
    // no path and must not return the host as an id.
    const auto path = address.find('/');
    if (path == std::string_view::npos) return std::nullopt;
    address.remove_prefix(path);
  }
  while (address.ends_with('/')) address.remove_suffix(1);
  const auto slash = address.rfind('/');
  const std::string_view piece = slash == std::string_view::npos ? address : address.substr(slash + 1);
  // "/anime/123/" gives "123", while "/anime/index.php" gives nothing. A path of slashes alone has
  // been trimmed to an empty text by now.
  if (piece.empty() || piece.find('.') != std::string_view::npos) return std::nullopt;
  return piece;
}

}  // namespace

void push_title_value(std::vector<std::string>& titles, const nlohmann::json& value) {
  // This test has to precede get_ref, which throws when the value is not a string.
  if (!value.is_string()) return;
  const auto& text = value.get_ref<const std::string&>();
  if (platform::text::trim_white_space(text).empty()) return;
  push_unique(titles, text);
}

void put_identity_id(AnimeIdentity& identity, std::string_view key, std::optional<std::string> id) {
  // The ids may still be null JSON: contains is then false, and the operator[] below turns the
  // null into an object.
  if (!id || !source_key_index(key) || identity.ids.contains(key)) return;
  identity.ids[std::string(key)] = std::move(*id);
}

void push_mapping_source(AnimeIdentity& identity, std::string_view tag) { push_unique(identity.mapping_sources, tag); }

void push_mapping_warning(AnimeIdentity& identity, std::string_view message) {
  // The list holds decorated texts, so the message is decorated before the duplicate test;
  // identity_lookups_failed searches for the same form.
  push_unique(identity.mapping_warnings, decorate_error_message(message));
}

std::string normalize_title(std::string_view text) {
  const std::string lower = platform::unicode::lower_case(text);
  std::string key;
  key.reserve(lower.size());
  for (std::string_view word : platform::unicode::words(lower)) key += word;
  return key;
}

bool format_compatible(const std::optional<std::string>& requested, const nlohmann::json& value) {
  if (!value.is_string() || !requested || requested->empty()) return true;
  // "TV" and "tv" are compatible, "TV" and "movie" are not.
  return normalize_title(*requested) == normalize_title(value.get_ref<const std::string&>());
}

std::vector<std::string> anilist_titles(const nlohmann::json& media) {
  std::vector<std::string> titles;
  const auto& title = member(media, "title");
  for (std::string_view name : {"romaji", "english", "native"}) push_title_value(titles, member(title, name));
  const auto& synonyms = member(media, "synonyms");
  if (synonyms.is_array()) {
    for (const auto& synonym : synonyms) push_title_value(titles, synonym);
  }
  return titles;
}

std::vector<std::string> kitsu_titles(const nlohmann::json& record) {
  std::vector<std::string> titles;
  const auto& attributes = member(record, "attributes");
  push_title_value(titles, member(attributes, "canonicalTitle"));
  const auto& localised = member(attributes, "titles");
  if (localised.is_object()) {
    for (const auto& [name, value] : localised.items()) push_title_value(titles, value);
  }
  // Short names ("AoT", "SnK") are how many people search: they match too.
  const auto& abbreviated = member(attributes, "abbreviatedTitles");
  if (abbreviated.is_array()) {
    for (const auto& value : abbreviated) push_title_value(titles, value);
  }
  return titles;
}

std::optional<std::int64_t> kitsu_start_year(const nlohmann::json& attributes) {
  const auto& start = member(attributes, "startDate");
  if (!start.is_string()) return std::nullopt;
  const std::string_view text = start.get_ref<const std::string&>();
  if (text.size() < 4) return std::nullopt;
  std::int64_t year = 0;
  // "2013-04-07" runs through 2, 20, 201 and 2013. Four digits cannot overflow the integer.
  for (char c : text.substr(0, 4)) {
    if (c < '0' || c > '9') return std::nullopt;
    year = year * 10 + (c - '0');
  }
  return year;
}

std::optional<nlohmann::json> find_kitsu_match(const nlohmann::json& list, std::size_t& position, std::string_view key,
                                               std::optional<std::int64_t> year,
                                               const std::optional<std::string>& format) {
  if (!list.is_array()) return std::nullopt;
  while (position < list.size()) {
    // The position moves before any test, so each `continue` makes progress and a later call
    // resumes after the record returned here.
    const auto& record = list[position++];
    const auto& attributes = member(record, "attributes");
    if (!attributes.is_object()) continue;
    const auto titles = kitsu_titles(record);
    // One matching title is enough. `key` is compared as it is, so the caller must pass it already
    // normalised.
    if (std::ranges::none_of(titles, [&](const std::string& t) { return normalize_title(t) == key; })) continue;
    const auto start = kitsu_start_year(attributes);
    // Only two known years can disagree: a request for 2013 rejects a record from 2014 but accepts
    // one without a start date.
    if (year && start && *year != *start) continue;
    if (!format_compatible(format, member(attributes, "subtype"))) continue;
    return record;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string_view, std::string>> normalize_site_name(std::string_view site,
                                                                            std::string_view address) {
  const std::string name = normalized_site(site);
  std::optional<std::string_view> id;
  if (name == "anidb") id = anidb_aid(address);
  // An AniDB link without a filled "aid=" piece falls back to its path, so "/anime/23" still gives
  // "23".
  if (!id || id->empty()) id = last_path_piece(address);
  if (!id) return std::nullopt;
  const auto row = std::ranges::find(kSiteKeys, std::string_view(name), &SiteRow::site);
  if (row == kSiteKeys.end()) return std::nullopt;
  // The key is a view into the static table and outlives the arguments; the id is a view into the
  // address and has to be copied.
  return std::pair{row->key, std::string(*id)};
}

void read_external_links(AnimeIdentity& identity, const nlohmann::json& links, std::string_view site_member) {
  if (!links.is_array()) return;
  for (const auto& link : links) {
    const auto& site = member(link, site_member);
    const auto& url = member(link, "url");
    if (!site.is_string() || !url.is_string()) continue;
    if (auto found = normalize_site_name(site.get_ref<const std::string&>(), url.get_ref<const std::string&>())) {
      // When two links lead to the same key, the earlier one in the array stays.
      put_identity_id(identity, found->first, std::move(found->second));
    }
  }
}

}  // namespace orvo
