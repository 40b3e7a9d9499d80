#include "velto/src/providers/megaplay/megaplay_page.hpp"

#include "platform/text/unicode.hpp"
#include "platform/text/weburl.hpp"
#include "velto/src/sources/json_members.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace velto::megaplay {

namespace {

using platform::unicode::trim_white_space;

std::optional<std::string> attribute_digits(std::string_view page, std::string_view needle) {
  const auto at = page.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = page.substr(at + needle.size());
  std::string_view value = rest.substr(0, rest.find('"'));
  if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::string(value);
}

bool is_quote(char c) { return c == '"' || c == '\''; }

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

// The "type" of one settings object text ("a: 1, type: 'dub'"), or none.
std::optional<std::string> settings_type(std::string_view object) {
  while (true) {
    const auto comma = object.find(',');
    std::string_view piece = object.substr(0, comma);
    const auto colon = piece.find(':');
    if (colon != std::string_view::npos && strip_quotes(trim_white_space(piece.substr(0, colon))) == "type") {
      std::string_view value = trim_white_space(piece.substr(colon + 1));
      if (value.size() >= 2 && is_quote(value.front()) && value.back() == value.front()) {
        std::string_view inner = trim_white_space(value.substr(1, value.size() - 2));
        if (inner == "sub" || inner == "dub") return std::string(inner);
      }
    }
    if (comma == std::string_view::npos) return std::nullopt;
    object.remove_prefix(comma + 1);
  }
}

// The text after `needle` = { up to the first '}', or none.
std::optional<std::string_view> settings_object(std::string_view page, std::string_view needle) {
  const auto at = page.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_white_space(page.substr(at + needle.size()));
  if (!rest.starts_with('=')) return std::nullopt;
  rest = trim_white_space(rest.substr(1));
  if (!rest.starts_with('{')) return std::nullopt;
  rest.remove_prefix(1);
  const auto close = rest.find('}');
  if (close == std::string_view::npos) return std::nullopt;
  return rest.substr(0, close);
}

std::optional<std::string> usable_master(const nlohmann::json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view text = trim_white_space(value->get_ref<const std::string&>());
  if (text.size() < 8 || !text.starts_with("https://") || text.find(".m3u8") == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace

std::vector<std::string> megaplay_embed_urls(std::string_view site, const StreamRequest& request) {
  std::vector<std::string> urls;
  if (platform::weburl::is_usable_path_id(request.anikoto_episode_id)) {
    // The id is an outside text: one encoded path segment, never more.
    urls.push_back(fmt::format("{}/stream/s-2/{}/{}", site,
                               platform::weburl::encode_path_segment(request.anikoto_episode_id),
                               platform::weburl::encode_path_segment(request.language)));
  }
  const std::string language = platform::weburl::encode_path_segment(request.language);
  if (request.anilist_id >= 1) {
    urls.push_back(fmt::format("{}/stream/ani/{}/{}/{}", site, request.anilist_id, request.episode, language));
  }
  if (request.mal_id >= 1) {
    urls.push_back(fmt::format("{}/stream/mal/{}/{}/{}", site, request.mal_id, request.episode, language));
  }
  return urls;
}

std::optional<std::string> find_data_id(std::string_view page) { return attribute_digits(page, "data-id=\""); }

std::optional<std::string> find_data_realid(std::string_view page) {
  return attribute_digits(page, "data-realid=\"");
}

std::optional<std::string> find_player_settings_type(std::string_view page) {
  for (std::string_view needle : {"window.settings", "const settings", "let settings", "var settings"}) {
    auto object = settings_object(page, needle);
    if (!object) continue;
    if (auto type = settings_type(*object)) return type;
  }
  return std::nullopt;
}

std::vector<std::string> megaplay_sources_url(std::string_view site, std::string_view page_id) {
  return {fmt::format("{}/stream/getSourcesNew?id={}", site, page_id),
          fmt::format("{}/stream/getSources?id={}", site, page_id)};
}

std::optional<std::string> find_hls_file_url(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  if (auto file = usable_master(json_member(reply, "file"))) return file;
  const nlohmann::json* sources = json_member(reply, "sources");
  if (sources == nullptr) return std::nullopt;
  if (sources->is_object()) return usable_master(json_member(*sources, "file"));
  if (sources->is_array() && !sources->empty()) return usable_master(json_member(sources->front(), "file"));
  return std::nullopt;
}

}  // namespace velto::megaplay
