/*
 * Turns a Jikan, anikoto or AniList record into facts on an identity that other records may
 * already have filled. Ids and single values go in only where the place is still empty, and titles
 * are added when new. The order in which the readers are called therefore decides which source
 * wins when two disagree. Small helpers convert the JSON forms of numbers and text and give
 * nothing for a value that does not fit.
 */
#include "portun/src/orvo/identity/identity_readers.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "portun/src/orvo/identity/id_sources.hpp"
#include "portun/src/orvo/identity/identity_facts.hpp"
#include "portun/src/orvo/records/json_values.hpp"

namespace orvo {

namespace {

template <typename T>
void fill(std::optional<T>& field, std::optional<T> value) {
  // An empty `value` leaves the field empty, so a later record can still supply it.
  if (!field) field = std::move(value);
}

std::optional<std::string> trimmed_text(const nlohmann::json& value) {
  const auto text = json_str(value);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A numeric id in decimal; zero and negative numbers are never ids.
std::optional<std::string> integer_text(const nlohmann::json& value) {
  const auto number = json_integer(value);
  return number && *number > 0 ? std::optional(std::to_string(*number)) : std::nullopt;
}

// anikoto writes its episode count as a number or as digits.
std::optional<std::int64_t> digit_count(const nlohmann::json& value) {
  const auto text = json_id_text(value);
  // Refuses signs, spaces and units, such as "-1" or "12 eps". An empty text passes this test, but
  // from_chars then reports an error for it.
  if (!text || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::int64_t count = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), count);
  // A number too large for 64 bits ends here as nothing rather than as a wrong count.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return count;
}

// The first element of "terms_by_type"."type", untrimmed, when it is a string.
std::optional<std::string> anikoto_format(const nlohmann::json& series) {
  const auto& types = member(member(series, "terms_by_type"), "type");
  // The emptiness test must come before front(), which is undefined on an empty array.
  if (!types.is_array() || types.empty() || !types.front().is_string()) return std::nullopt;
  return types.front().get<std::string>();
}

}  // namespace

void read_jikan_identity(AnimeIdentity& identity, const nlohmann::json& document) {
  const auto& data = member(document, "data");
  if (!data.is_object()) return;
  put_identity_id(identity, "mal", integer_text(member(data, "mal_id")));
  for (std::string_view name : {"title", "title_english", "title_japanese"}) {
    push_title_value(identity.titles, member(data, name));
  }
  const auto& synonyms = member(data, "title_synonyms");
  if (synonyms.is_array()) {
    for (const auto& synonym : synonyms) push_title_value(identity.titles, synonym);
  }
  fill(identity.year, json_integer(member(data, "year")));
  // Jikan's own word ("spring", "fall"), as "type" is; null for films.
  fill(identity.season, trimmed_text(member(data, "season")));
  fill(identity.format, trimmed_text(member(data, "type")));
  fill(identity.episodes, json_integer(member(data, "episodes")));
  // Read after "mal_id", so an external link for the same key cannot replace the record's own id.
  read_external_links(identity, member(data, "external"), "name");
  push_mapping_source(identity, "jikan");
}

void read_anikoto_series(AnimeIdentity& identity, std::string_view series_id, const nlohmann::json& series) {
  // The id is the one the record was asked for, not one read from it, so it is stored even when
  // the series is not an object.
  put_identity_id(identity, "anikoto", std::string(series_id));
  if (series.is_object()) {
    for (std::string_view name : {"title", "alternative", "titles", "native"}) {
      push_title_value(identity.titles, member(series, name));
    }
    fill(identity.year, json_integer(member(series, "year")));
    fill(identity.season, trimmed_text(member(series, "season")));
    fill(identity.episodes, digit_count(member(series, "episodes")));
    fill(identity.format, anikoto_format(series));
    put_identity_id(identity, "mal", json_id_text(member(series, "mal_id")));
    put_identity_id(identity, "anilist", json_id_text(member(series, "ani_id")));
  }
  push_mapping_source(identity, "anikoto");
}

void read_anilist_identity(AnimeIdentity& identity, const nlohmann::json& media, std::string_view source_tag) {
  put_identity_id(identity, "anilist", integer_text(member(media, "id")));
  put_identity_id(identity, "mal", integer_text(member(media, "idMal")));
  // The list is already free of repeats within this record; pushing each title again tests it
  // against the titles from other sources.
  for (const auto& title : anilist_titles(media)) push_title_value(identity.titles, title);
  auto year = json_integer(member(media, "seasonYear"));
  // The start date only stands in: a null "seasonYear" with a start year of 2013 gives 2013, while
  // a "seasonYear" of 2014 would win over it.
  if (!year) year = json_integer(member(member(media, "startDate"), "year"));
  fill(identity.year, year);
  fill(identity.season, trimmed_text(member(media, "season")));
  fill(identity.format, trimmed_text(member(media, "format")));
  fill(identity.episodes, json_integer(member(media, "episodes")));
  push_mapping_source(identity, source_tag);
  // The record's own ids are in place by now, so links can only add keys that are still free.
  read_external_links(identity, member(media, "externalLinks"), "site");
}

}  // namespace orvo
