// The answer to "from which local address does this episode play": the
// request is checked and the anikoto stream address built from its ids,
// episode and language. No outside service is asked and nothing is cached.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/http/message.hpp"

namespace orvo {

// 200 {"source": "anikoto", "status": "ready", "velto_url": "/stream/anikoto?..."},
// or the 422 of the first check the body fails.
platform::http::Response build_resolve_stream_reply(const nlohmann::json& body);

}  // namespace orvo
