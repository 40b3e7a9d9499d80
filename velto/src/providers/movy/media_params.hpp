// The query a movy sources request describes its title with: name, kind,
// year, episode and season, the database ids, and for a few servers an
// alternative title or a language. Refuses details of another title.
#pragma once

#include "velto/src/errors/stream_error.hpp"
#include "velto/src/providers/provider_keys.hpp"

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

using MovyQueryPairs = std::vector<std::pair<std::string_view, std::string>>;

// 6 to 9 pairs in sending order; NotFound when `details` is not the title's.
Result<MovyQueryPairs> movy_media_params(const MovyMedia& media, const nlohmann::json& details,
                                         std::string_view server);

// Every byte but ASCII letters, digits and "-._~" as %XX (upper case). The
// API wants its titles escaped this way before the query's own encoding.
std::string movy_percent_encode(std::string_view text);

}  // namespace velto
