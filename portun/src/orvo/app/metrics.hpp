// GET "/api/anime/metrics": how busy the service's outside calls are and how
// full its caches are. Never calls out, never fails.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <memory>

#include "platform/http/message.hpp"
#include "portun/src/orvo/state/state.hpp"

namespace orvo {

// {"cache":{"episodes","failures","identity","relations","titles","watch","watch_failures"},
//  "upstream":{"active","limit","maximum","minimum","peak","rejected","waits"}}
// Expired entries no lookup has removed yet still count; reading changes nothing.
nlohmann::json build_metrics_json(const MetadataState& state);

boost::asio::awaitable<platform::http::Response> get_anime_metrics(std::shared_ptr<MetadataState> state);

}  // namespace orvo
