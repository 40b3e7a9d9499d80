// Reading the catalogue service's items. The service is loose about its own
// format: one member comes under a camel-case or a snake-case name, numbers
// come as strings, lists hold broken or repeated entries. So every member is
// read through a fixed chain of names, an unusable entry is dropped rather
// than failing the list, and an unusable optional field is simply absent.
// Pure functions of the document.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portun/src/orvo/catalogue/route.hpp"
#include "portun/src/orvo/records/catalogue_records.hpp"

namespace orvo {

// Member A when it is present and not null, else B, and so on; the last name
// is taken even when it is missing or null.
const nlohmann::json& first_non_null(const nlohmann::json& object, std::initializer_list<std::string_view> names);

// A string member trimmed of white space, when something is left.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view name);

// A score above 0 and at most 10, from a number or a decimal string, rounded
// to one decimal (halves away from zero).
std::optional<double> read_watch_rating(const nlohmann::json& value);

// A trimmed string of the form dddd-dd-dd (month and day not checked).
std::optional<std::string> normalize_watch_date(const nlohmann::json& value);

// An absolute https address without credentials or explicit port, as the URL
// Standard serialises it; on `tmdb_host` a "/t/p/<size>/..." path gets `size`
// in place of its size segment. `tmdb_host` empty: nothing is rewritten.
std::optional<std::string> watch_image_url(const nlohmann::json& value, std::string_view size,
                                           std::string_view tmdb_host);

// One item: its own "type" when that is "movie" or "tv", else `hint`; an id of
// 1 to 10 digits not starting with "0"; a title. Without any of these, none.
std::optional<WatchTitle> normalize_watch_item(const nlohmann::json& value, std::optional<WatchKind> hint,
                                               std::string_view tmdb_host);

// The usable items of an array, in order, each kind and id once (the first
// wins), at most `limit`. Not an array: none.
std::vector<WatchTitle> normalize_watch_items(const nlohmann::json& value, std::optional<WatchKind> hint,
                                              std::size_t limit, std::string_view tmdb_host);

}  // namespace orvo
