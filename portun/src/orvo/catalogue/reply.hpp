// The document the catalogue pages read, built from one upstream document for
// the route that asked for it: the home rails as an array, a page of results,
// a season with its episodes, or a title's details, all in the interface's
// camel-case members with absent fields left out.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string_view>

#include "portun/src/orvo/catalogue/route.hpp"
#include "portun/src/orvo/upstream/upstream_error.hpp"

namespace orvo {

// The reply document, or the normaliser's failure (invalid_payload, mismatch
// or empty). `tmdb_host` is where image sizes are rewritten.
std::expected<nlohmann::json, UpstreamError> build_watch_reply(const WatchRoute& route,
                                                               const nlohmann::json& document,
                                                               std::string_view tmdb_host);

}  // namespace orvo
