// Reading the megavid site: which embed pages to ask, the source endpoint an
// embed page's player payload names (held to the page's own origin and
// path), and the endpoint's reply as a candidate source. Pure.
#pragma once

#include "velto/src/errors/stream_error.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/stream_request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::megavid {

// "<site>/mal/<id>/<episode>/<language>", then the same with "ani"; only
// for ids of 1 or more.
std::vector<std::string> megavid_embed_urls(std::string_view site, const StreamRequest& request);

// The payload's "sourceUrl" resolved against the page: accepted only on the
// page's origin, at the page's path followed by "/source", without user
// information or fragment (a query is kept).
std::optional<std::string> extract_player_payload(std::string_view page, std::string_view page_address);

// The reply as a megavid candidate: NotFound for "status" "missing",
// Upstream for anything that is not an "ok" reply with an https master
// (type "hls", or a path ending in ".m3u8").
Result<ResolvedSource> parse_megavid_source_reply(const nlohmann::json& reply, std::string_view site,
                                                  std::string_view page_address, std::string_view language);

}  // namespace velto::megavid
