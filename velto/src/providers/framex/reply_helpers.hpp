// Small readers the framex reply parsing is made of: whether an address sits
// on one of the API mirrors, the relayed address in a proxy address's query,
// and the conversion of an anime reply's subtitle entries into the objects
// the shared track reader understands.
#pragma once

#include "platform/text/weburl.hpp"
#include "velto/src/providers/framex/framex_hosts.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velto::framex {

using QueryPair = std::pair<std::string, std::string>;

// Whether `url` has the origin (scheme, host, port) of one of the mirrors.
bool is_framex_mirror_origin(const FramexHosts& hosts, const platform::weburl::Url& url);

// The first pair whose decoded key is exactly "url"; none without one.
std::optional<QueryPair> query_param_url(const platform::weburl::Url& url);

// The next entry of `rest` that is an object with a string "url" the proxy
// unwrapping accepts, converted: "file" set to the accepted address, "label"
// taken from "lang" (or null) when missing. Advances `rest` past it; none
// when the entries are used up.
std::optional<nlohmann::json> parse_framex_subtitle_track(std::span<const nlohmann::json>& rest,
                                                          const FramexHosts& hosts);

}  // namespace velto::framex
