// Reading the megaplay site: which embed pages to ask for an episode, the
// stream id and the language an embed page carries, the two sources
// addresses of that id, and the master address in a sources reply. Pure; a
// page is searched as text, never parsed as HTML.
#pragma once

#include "velto/src/sources/stream_request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::megaplay {

// The embed addresses under `site` ("https://host", no trailing '/'), in the
// order they are tried: by anikoto episode id, AniList id, MyAnimeList id.
std::vector<std::string> megaplay_embed_urls(std::string_view site, const StreamRequest& request);

// The digits of the first data-id="..." (or data-realid="...") attribute;
// none for an empty value or one with anything but ASCII digits.
std::optional<std::string> find_data_id(std::string_view page);
std::optional<std::string> find_data_realid(std::string_view page);

// "sub" or "dub" from the page's inline player settings object, or none.
std::optional<std::string> find_player_settings_type(std::string_view page);

// "/stream/getSourcesNew?id=" first, then "/stream/getSources?id=".
std::vector<std::string> megaplay_sources_url(std::string_view site, std::string_view page_id);

// The first of "file", "sources"."file" and "sources"[0]."file" that is an
// https address naming an .m3u8, trimmed; none otherwise.
std::optional<std::string> find_hls_file_url(const nlohmann::json& reply);

}  // namespace velto::megaplay
