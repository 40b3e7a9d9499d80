// GET "/api/anime/endpoints": the outside addresses the pages call through
// the engine's proxy route. The pages carry AniList's and Kitsu's official
// addresses and none for anikoto; this tells them what NALVO_ENDPOINT_* set,
// so one variable moves the whole app. Never calls out, never fails.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/http/message.hpp"
#include "portun/src/orvo/upstream/endpoints.hpp"

namespace orvo {

// {"anikoto","anilist","kitsu"}: each a base address, or null when not configured.
nlohmann::json build_page_endpoints_json(const Endpoints& endpoints);

// The document above, no-store: a restart with other variables must be seen.
platform::http::Response page_endpoints_response(const Endpoints& endpoints);

}  // namespace orvo
