/*
 * Reads loosely formatted JSON into normalised fields and assembles those into titles.
 * normalize_watch_items runs normalize_watch_item over an array; that function insists on a kind,
 * an id and a title before it reads the optional fields. The value readers answer with an absent
 * value for input they cannot use, so a bad optional field never costs the title.
 */
#include "portun/src/orvo/catalogue/items.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "platform/text/weburl.hpp"
#include "portun/src/orvo/records/json_values.hpp"

namespace orvo {

namespace {

constexpr std::string_view kTmdbSizePrefix = "/t/p/";
constexpr std::size_t kMaxIdDigits = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number with an optional sign, fraction and exponent.
std::optional<double> parse_decimal(std::string_view text) {
  // from_chars does not accept a leading plus sign, so one is removed first. The next check
  // refuses a second one, as in "++5".
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('+')) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "7.5" parses, "7.5/10" does not.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> read_id(const nlohmann::json& value) {
  std::string id;
  if (const auto text = json_str(value)) {
    id = std::string(*text);
  } else if (value.is_number_unsigned()) {
    id = std::to_string(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    id = std::to_string(value.get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  // Strings and numbers meet the same rule, so "007", 0 and -5 are all refused. Each id then has a
  // single spelling, which the comparison of ids and the removal of repeats rely on.
  if (id.empty() || id.size() > kMaxIdDigits || id.front() == '0' || !std::ranges::all_of(id, is_digit)) {
    return std::nullopt;
  }
  return id;
}

// "year" when plausible, else the leading four digits of the date.
std::optional<std::int64_t> read_year(const nlohmann::json& item, const nlohmann::json& date) {
  // An implausible "year" falls through to the date instead of failing. The range applies to this
  // member only, not to a year taken from the date.
  if (const auto year = json_integer(member(item, "year")); year && *year >= 1870 && *year <= 2200) return year;
  if (!date.is_string()) return std::nullopt;
  const std::string_view text = date.get_ref<const std::string&>();
  if (text.size() < 4 || !std::all_of(text.begin(), text.begin() + 4, is_digit)) return std::nullopt;
  return (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
}

}  // namespace

// The list must hold at least one name, since `found` is dereferenced without a check. The
// reference returned can point into `object`.
const nlohmann::json& first_non_null(const nlohmann::json& object, std::initializer_list<std::string_view> names) {
  const nlohmann::json* found = nullptr;
  for (std::string_view name : names) {
    found = &member(object, name);
    if (!found->is_null()) break;
  }
  return *found;
}

std::optional<std::string> text_member(const nlohmann::json& object, std::string_view name) {
  if (const auto text = json_str(member(object, name))) return std::string(*text);
  return std::nullopt;
}

std::optional<double> read_watch_rating(const nlohmann::json& value) {
  std::optional<double> number;
  if (const auto text = json_str(value)) {
    number = parse_decimal(*text);
  } else if (value.is_number()) {
    number = value.get<double>();
  }
  // from_chars also accepts "nan", and a NaN would slip through both range comparisons, hence the
  // finite check.
  if (!number || !std::isfinite(*number) || *number <= 0 || *number > 10) return std::nullopt;
  // 7.26 becomes 72.6, rounds to 73 and gives 7.3.
  return std::round(*number * 10) / 10;
}

std::optional<std::string> normalize_watch_date(const nlohmann::json& value) {
  const auto text = json_str(value);
  if (!text || text->size() != 10) return std::nullopt;
  for (std::size_t i = 0; i < text->size(); ++i) {
    const bool ok = (i == 4 || i == 7) ? (*text)[i] == '-' : is_digit((*text)[i]);
    if (!ok) return std::nullopt;
  }
  return std::string(*text);
}

std::optional<std::string> watch_image_url(const nlohmann::json& value, std::string_view size,
                                           std::string_view tmdb_host) {
  const auto text = json_str(value);
  if (!text) return std::nullopt;
  const auto url = platform::weburl::parse(*text);
  if (!url || url->scheme() != "https" || !url->username().empty() || url->password() || url->port()) {
    return std::nullopt;
  }
  const std::string_view path = url->path();
  // The search starts just past the prefix, before the prefix itself is verified; on a shorter
  // path it simply finds nothing. In "/t/p/w500/a.jpg" it stops at index 9, so "/a.jpg" is what
  // follows the new size.
  const auto size_end = path.find('/', kTmdbSizePrefix.size());
  if (tmdb_host.empty() || url->host() != tmdb_host || !path.starts_with(kTmdbSizePrefix) ||
      size_end == std::string_view::npos) {
    // Images on other hosts, and paths without a size segment, keep their address as parsed.
    return url->href();
  }
  std::string sized = url->origin();
  sized += kTmdbSizePrefix;
  sized += size;
  sized += path.substr(size_end);
  // The query and fragment come without their leading marks, so these are put back.
  if (const auto query = url->query()) (sized += '?') += *query;
  if (const auto fragment = url->fragment()) (sized += '#') += *fragment;
  return sized;
}

std::optional<WatchTitle> normalize_watch_item(const nlohmann::json& value, std::optional<WatchKind> hint,
                                               std::string_view tmdb_host) {
  if (!value.is_object()) return std::nullopt;
  const auto& type = member(value, "type");
  std::optional<WatchKind> kind = hint;
  if (type == "tv") kind = WatchKind::tv;
  if (type == "movie") kind = WatchKind::movie;
  if (!kind) return std::nullopt;
  auto id = read_id(member(value, "id"));
  if (!id) return std::nullopt;
  auto title = text_member(value, "title");
  if (!title) title = text_member(value, "name");
  if (!title) return std::nullopt;

  const auto& poster = first_non_null(value, {"poster", "image", "poster_path"});
  const auto& date = first_non_null(value, {"release_date", "releaseDate", "first_air_date"});
  return WatchTitle{
      .id = std::move(*id),
      .type = std::string(watch_kind_text(*kind)),
      .title = std::move(*title),
      .year = read_year(value, date),
      .rating = read_watch_rating(first_non_null(value, {"rating", "vote_average"})),
      .poster_url = watch_image_url(poster, "w342", tmdb_host),
      .poster_small_url = watch_image_url(poster, "w185", tmdb_host),
      .backdrop_url = watch_image_url(first_non_null(value, {"backdrop", "backdrop_path"}), "w780", tmdb_host),
      .overview = text_member(value, "overview"),
  };
}

std::vector<WatchTitle> normalize_watch_items(const nlohmann::json& value, std::optional<WatchKind> hint,
                                              std::size_t limit, std::string_view tmdb_host) {
  std::vector<WatchTitle> titles;
  if (!value.is_array()) return titles;
  std::unordered_set<std::string> kept;
  for (const auto& element : value) {
    // The limit counts titles kept, so dropped entries and repeats do not use it up, and a limit
    // of 0 returns nothing.
    if (titles.size() >= limit) break;
    auto title = normalize_watch_item(element, hint, tmdb_host);
    // The kind is part of the key because a movie and a series can share a number: "movie:603" and
    // "tv:603" are both kept.
    if (!title || !kept.insert(title->type + ":" + title->id).second) continue;
    titles.push_back(std::move(*title));
  }
  return titles;
}

}  // namespace orvo
