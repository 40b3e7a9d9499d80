/*
 * Turns the JSON body into a ResolveRequest and derives the id table and cache key from it.
 * Parsing checks the kinds of the shared members before it copies anything, while the two
 * top-level ids are kept as raw JSON and become text only in canonical_ids. The cache key is built
 * on that same table, so an id gives the same key whether it came in "ids" or as a top-level
 * member.
 */
#include "portun/src/orvo/identity/resolve_request.hpp"

#include <fmt/format.h>

#include "platform/text/trim.hpp"
#include "platform/text/unicode.hpp"
#include "portun/src/orvo/records/json_values.hpp"

namespace orvo {

namespace {

bool string_or_absent(const nlohmann::json& value) { return value.is_null() || value.is_string(); }

std::optional<std::string> text_member(const nlohmann::json& body, std::string_view name) {
  const auto& value = member(body, name);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// The first of the two members that is present and not null.
std::optional<nlohmann::json> either_member(const nlohmann::json& body, std::string_view first,
                                            std::string_view second) {
  for (std::string_view name : {first, second}) {
    const auto& value = member(body, name);
    // Null counts as absent, but any other value wins: {"anilist_id": null, "anilistId": 5} gives
    // 5, while an empty string in the first member hides the second.
    if (!value.is_null()) return value;
  }
  return std::nullopt;
}

// Keeps the separators of the key out of its parts.
std::string escape_key_part(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // '%' is escaped too, so that escaped and literal text stay apart: "a|b" becomes "a%7Cb",
    // while a literal "a%7Cb" becomes "a%257Cb".
    if (c == '%' || c == '&' || c == '=' || c == '|') {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<ResolveRequest> parse_resolve_request(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto& ids = member(body, "ids");
  if (!ids.is_null() && !ids.is_object()) return std::nullopt;
  for (std::string_view name : {"title", "season", "format"}) {
    if (!string_or_absent(member(body, name))) return std::nullopt;
  }
  const auto& year = member(body, "year");
  if (!year.is_null() && !json_integer(year)) return std::nullopt;

  ResolveRequest request;
  if (ids.is_object()) request.ids = ids;
  request.title = text_member(body, "title");
  request.season = text_member(body, "season");
  request.format = text_member(body, "format");
  // json_integer also reads numeric strings, so the kind is tested here: 2020 sets the year,
  // "2020" does not.
  if (year.is_number()) request.year = json_integer(year);
  request.anilist = either_member(body, "anilist_id", "anilistId");
  request.mal = either_member(body, "mal_id", "malId");
  return request;
}

IdSlots canonical_ids(const ResolveRequest& request) {
  IdSlots slots = collect_request_ids(request.ids);
  // An id already taken from "ids" wins over the top-level member.
  if (!slots[IdSource::anilist] && request.anilist) slots[IdSource::anilist] = json_id_text(*request.anilist);
  if (!slots[IdSource::mal] && request.mal) slots[IdSource::mal] = json_id_text(*request.mal);
  return slots;
}

std::string identity_cache_key(const ResolveRequest& request) {
  const IdSlots slots = canonical_ids(request);
  std::string key;
  for (std::size_t i = 0; i < kIdSourceKeys.size(); ++i) {
    if (i > 0) key += '&';
    key += kIdSourceKeys[i];
    key += '=';
    // An empty slot still writes its name and '=', so every id keeps its fixed place in the key.
    if (const auto& id = slots.at(i)) key += escape_key_part(*id);
  }
  const auto lower = [](const std::optional<std::string>& text) {
    return text ? platform::unicode::lower_case(*text) : std::string();
  };
  const std::string title =
      request.title ? platform::unicode::lower_case(platform::text::trim_white_space(*request.title)) : "";
  // For the title " Foo ", year 2020, season "FALL" and no format, this adds "|foo|2020|fall|".
  // Season and format are lower-cased but not trimmed.
  key += fmt::format("|{}|{}|{}|{}", escape_key_part(title), request.year.value_or(0),
                     escape_key_part(lower(request.season)), escape_key_part(lower(request.format)));
  return key;
}

}  // namespace orvo
