#include "velto/src/providers/movy/media_params.hpp"

#include "velto/src/providers/movy/json_numbers.hpp"
#include "velto/src/sources/json_members.hpp"

#include <nlohmann/json.hpp>

namespace velto {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The first four bytes when they are whole characters: the text is four bytes
// long or its fifth byte starts a character.
std::string year_of(const nlohmann::json* date) {
  if (date == nullptr || !date->is_string()) return {};
  const auto& text = date->get_ref<const std::string&>();
  if (text.size() < 4) return {};
  if (text.size() > 4 && (static_cast<unsigned char>(text[4]) & 0xC0) == 0x80) return {};
  return text.substr(0, 4);
}

const nlohmann::json* pointer(const nlohmann::json& document, const char* path) {
  const nlohmann::json* at = &document;
  std::string_view rest(path);
  while (!rest.empty()) {
    rest.remove_prefix(1);  // '/'
    auto end = rest.find('/');
    at = json_member(*at, rest.substr(0, end));
    if (at == nullptr) return nullptr;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  return at;
}

// The German title of the first "de" translation, if it has one.
const nlohmann::json* german_title(const nlohmann::json& details) {
  const nlohmann::json* list = pointer(details, "/translations/translations");
  if (list == nullptr || !list->is_array()) return nullptr;
  for (const auto& item : *list) {
    auto code = json_string_member(item, "iso_639_1");
    if (!code || *code != "de") continue;
    if (const auto* title = pointer(item, "/data/title")) return title;
    return pointer(item, "/data/name");
  }
  return nullptr;
}

const nlohmann::json* alternative_title(const nlohmann::json& details, std::string_view server) {
  if (server == "berlin") return german_title(details);
  if (server == "chicago" || server == "nashville") return json_member_or(details, "original_title", "original_name");
  return nullptr;
}

}  // namespace

std::string movy_percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

Result<MovyQueryPairs> movy_media_params(const MovyMedia& media, const nlohmann::json& details,
                                         std::string_view server) {
  const bool movie = media.title.kind == TitleKind::Movie;
  if (!details.is_object() || json_u32(json_member(details, "id")) != media.title.tmdb_id) {
    return std::unexpected(StreamErrorKind::NotFound);
  }
  auto title = json_string_member(details, movie ? "title" : "name");
  if (!title || title->empty()) return std::unexpected(StreamErrorKind::NotFound);

  MovyQueryPairs pairs;
  pairs.reserve(9);
  pairs.emplace_back("title", movy_percent_encode(*title));
  pairs.emplace_back("mediaType", movie ? "movie" : "tv");
  pairs.emplace_back("year", year_of(json_member(details, movie ? "release_date" : "first_air_date")));
  pairs.emplace_back("episodeId", movie ? "1" : std::to_string(media.episode));
  pairs.emplace_back("seasonId", movie ? "1" : std::to_string(media.title.season));
  pairs.emplace_back("tmdbId", std::to_string(media.title.tmdb_id));

  if (auto imdb = json_string_member(details, "imdb_id")) {
    pairs.emplace_back("imdbId", std::string(*imdb));
  } else if (const auto* external = pointer(details, "/external_ids/imdb_id"); external && external->is_string()) {
    pairs.emplace_back("imdbId", external->get<std::string>());
  }
  if (auto seasons = json_u32(json_member(details, "number_of_seasons"))) {
    pairs.emplace_back("totalSeasons", std::to_string(*seasons));
  }

  if (server == "munich") {
    pairs.emplace_back("language", "german");
  } else if (const auto* alt = alternative_title(details, server)) {
    if (alt->is_string() && !alt->get_ref<const std::string&>().empty() &&
        alt->get_ref<const std::string&>() != *title) {
      pairs.emplace_back("altTitle", movy_percent_encode(alt->get_ref<const std::string&>()));
    }
  }
  return pairs;
}

}  // namespace velto
