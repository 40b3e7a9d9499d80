/*
 * Turns the titles service's JSON into provider ids and sources. Small readers judge one item each
 * and give nothing for an unusable one; the list parsers gather what is left, then sort it where
 * order matters. No state is kept between calls. The readers look only at the top level of the
 * value they get, so a nested reply has to go through unwrap_titles_detail first.
 */
#include "velto/src/providers/titles/titles_replies.hpp"

#include "platform/text/unicode.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/language.hpp"
#include "velto/src/sources/reply_source.hpp"
#include "velto/src/sources/titles_url.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ranges>
#include <unordered_set>

namespace velto::titles {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxProviderIdLength = 40;

bool is_provider_id_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_'; }

// A missing member and one of another type both give null, so callers need a single test.
const json* array_member(const json& reply, std::string_view name) {
  const json* value = json_member(reply, name);
  return value != nullptr && value->is_array() ? value : nullptr;
}

// Only these three words switch a provider off. No status, or an unknown one such as "degraded",
// leaves it in the list.
bool is_switched_off(const json& item) {
  const auto status = json_string_member(item, "status");
  return status && (*status == "unavailable" || *status == "disabled" || *status == "down");
}

bool serves_titles(const json& item) {
  const auto category = json_string_member(item, "category");
  if (category) return *category == "movie_tv";
  return true;  // no category, or one of another type, says nothing against it
}

// A missing type, or one that is not a string, counts as HLS. A string must match in full,
// ignoring ASCII case: "HLS" passes, "mp4" and "hls " with a trailing space do not.
bool is_hls_type(const json& item) {
  const json* type = json_member(item, "type");
  if (type == nullptr || !type->is_string()) return true;
  const auto& text = type->get_ref<const std::string&>();
  return text.size() == 3 && std::ranges::equal(text, std::string_view("hls"), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

// "url" when present (and then it must be a string), else "file".
std::optional<std::string_view> source_address(const json& item) {
  const json* value = json_member_or(item, "url", "file");
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

std::optional<TitleSource> read_titles_source(const json& item, const platform::weburl::Url& base) {
  if (!item.is_object() || item.empty() || !is_hls_type(item)) return std::nullopt;
  const auto text = source_address(item);
  if (!text) return std::nullopt;
  // An address that cannot be resolved drops the whole item, while a missing quality or server
  // only leaves that field without a value.
  auto address = resolve_titles_url(*text, base);
  if (!address) return std::nullopt;
  TitleSource source{.address = std::move(*address), .language = source_audio_language(item)};
  if (const auto quality = json_string_member(item, "quality")) source.height = parse_quality_label(*quality);
  source.server = json_text_value(json_member(item, "server"));
  return source;
}

}  // namespace

std::optional<std::string> read_titles_provider_id(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view id = platform::unicode::trim_white_space(value.get_ref<const std::string&>());
  // The length is measured after trimming, so " abc " is accepted as "abc". A space inside, as in
  // "a b", is rejected by the character test.
  if (id.empty() || id.size() > kMaxProviderIdLength || !std::ranges::all_of(id, is_provider_id_char)) {
    return std::nullopt;
  }
  return std::string(id);
}

std::optional<TitlesProviderEntry> read_titles_provider_entry(const json& item) {
  if (!item.is_object() || item.empty() || !serves_titles(item) || is_switched_off(item)) return std::nullopt;
  const json* id_value = json_member(item, "id");
  if (id_value == nullptr) return std::nullopt;
  auto id = read_titles_provider_id(*id_value);
  if (!id) return std::nullopt;
  const auto tagline = json_string_member(item, "tagline");
  // A tagline without a readable height counts as 0, which sorts the entry behind those with one
  // but does not drop it.
  return TitlesProviderEntry{std::move(*id), tagline ? parse_quality_label(*tagline).value_or(0) : 0};
}

std::vector<std::string> parse_titles_providers(const json& reply) {
  const json* list = array_member(reply, "providers");
  if (list == nullptr) return {};
  std::vector<TitlesProviderEntry> entries;
  for (const json& item : *list) {
    if (auto entry = read_titles_provider_entry(item)) entries.push_back(std::move(*entry));
  }
  // Hints of 1080, 0, 2160 and 1080 come out as 2160, 1080, 1080, 0, with the two equal entries in
  // reply order.
  std::ranges::stable_sort(entries, std::ranges::greater{}, &TitlesProviderEntry::quality_hint);
  std::vector<std::string> ids;
  ids.reserve(entries.size());
  for (auto& entry : entries) ids.push_back(std::move(entry.id));
  return ids;
}

std::vector<std::string> parse_titles_alternates(const json& reply) {
  const json* list = array_member(reply, "alternates");
  if (list == nullptr) return {};
  std::vector<std::string> ids;
  for (const json& item : *list) {
    if (auto id = read_titles_provider_id(item)) ids.push_back(std::move(*id));
  }
  return ids;
}

std::vector<TitleSource> parse_titles_sources(const json& reply, const platform::weburl::Url& base) {
  const json* list = array_member(reply, "sources");
  if (list == nullptr) return {};
  std::vector<TitleSource> sources;
  // A reply may list thousands of items; the first of each address wins.
  std::unordered_set<std::string> seen;
  for (const json& item : *list) {
    auto source = read_titles_source(item, base);
    // The set takes a copy of the address before the source is moved into the list; moving first
    // would leave nothing to insert.
    if (source && seen.insert(source->address).second) sources.push_back(std::move(*source));
  }
  // Known heights first, highest first; the sort is stable, so equals keep
  // the service's order.
  std::ranges::stable_sort(sources, [](const TitleSource& a, const TitleSource& b) {
    // Two sources without a height compare as equal, which the sort needs for a valid ordering.
    // Heights of none, 720, none, 1080 become 1080, 720, none, none.
    return a.height.has_value() && (!b.height.has_value() || *a.height > *b.height);
  });
  // Cut only after sorting, so a tall source far down a long reply still gets in. Stopping at
  // sixteen while reading would keep the first ones instead of the best.
  if (sources.size() > kMaxTitlesSources) sources.resize(kMaxTitlesSources);
  return sources;
}

json unwrap_titles_detail(json reply) {
  if (reply.is_object()) {
    const auto it = reply.find("detail");
    // Only one level is opened. {"detail": {"success": false}} gives the inner object, while
    // {"detail": "text"} comes back whole, so an error text there does not hide the rest of the
    // reply.
    if (it != reply.end() && it->is_object() && it->contains("success")) return std::move(*it);
  }
  return reply;
}

bool is_titles_success(const json& reply) {
  const json* success = json_member(reply, "success");
  // The type is tested first, so 1 and "true" do not count as success.
  return success != nullptr && success->is_boolean() && success->get<bool>();
}

bool offers_titles_sources(const json& reply) {
  const json* sources = array_member(reply, "sources");
  return is_titles_success(reply) && sources != nullptr && !sources->empty();
}

}  // namespace velto::titles
