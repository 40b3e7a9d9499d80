// The small rules with which identity facts are merged and compared: the
// first writer of an id wins, titles and tags are never repeated, titles are
// compared by their letters and digits only, and external links of the
// outside records become ids.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "portun/src/orvo/records/identity_record.hpp"

namespace orvo {

// Appends a JSON string's text, untrimmed, unless it is blank or already listed.
void push_title_value(std::vector<std::string>& titles, const nlohmann::json& value);
// Adds `key` = `id` unless the id is absent, the key is not a source key or
// the identity already has that key.
void put_identity_id(AnimeIdentity& identity, std::string_view key, std::optional<std::string> id);
void push_mapping_source(AnimeIdentity& identity, std::string_view tag);
// Appends the decorated message unless it is already listed.
void push_mapping_warning(AnimeIdentity& identity, std::string_view message);

// Lower case (full Unicode mapping), then only the alphabetic and numeric
// characters: "Re:Zero" and "re zero" both give "rezero".
std::string normalize_title(std::string_view text);
// True when `value` is not a string or nothing was requested; else the
// normalised texts must be equal.
bool format_compatible(const std::optional<std::string>& requested, const nlohmann::json& value);

// "title"."romaji", "english", "native", then the "synonyms", each once.
std::vector<std::string> anilist_titles(const nlohmann::json& media);
// "attributes"."canonicalTitle", the values of "attributes"."titles" in name
// order, then "attributes"."abbreviatedTitles" in their order, each once.
std::vector<std::string> kitsu_titles(const nlohmann::json& record);
// The year of "startDate" when its first four characters are ASCII digits.
std::optional<std::int64_t> kitsu_start_year(const nlohmann::json& attributes);

// The next record of the Kitsu search results `list` from `position` on
// (which moves past it) that has an attributes object, a title whose
// normalised form is `key`, no start year other than a requested `year`, and
// a compatible subtype. Nothing once the list is exhausted.
std::optional<nlohmann::json> find_kitsu_match(const nlohmann::json& list, std::size_t& position, std::string_view key,
                                               std::optional<std::int64_t> year,
                                               const std::optional<std::string>& format);

// One external link as (source key, id): AniDB's "aid=" query piece, else the
// last non-empty path piece of the address. Nothing for an unknown site, an
// empty id, an address without a path piece, or a piece with a '.' in it (a
// file or host name, never an id).
std::optional<std::pair<std::string_view, std::string>> normalize_site_name(std::string_view site,
                                                                            std::string_view address);
// Every object of the `links` array whose `site_member` and "url" are strings,
// through normalize_site_name into the identity's ids.
void read_external_links(AnimeIdentity& identity, const nlohmann::json& links, std::string_view site_member);

}  // namespace orvo
