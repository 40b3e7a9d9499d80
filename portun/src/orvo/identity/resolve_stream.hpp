// The answer to "from which local address does this episode play": the
// request is checked and the anikoto stream address built from its ids,
// episode and language. No outside service is asked and nothing is cached.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

#include "portun/src/orvo/errors/metadata_error.hpp"

namespace orvo {

// The local address of anikoto's stream ("/stream/anikoto?..."), or the
// first check the body fails.
std::expected<std::string, MetadataError> build_stream_address(const nlohmann::json& body);

}  // namespace orvo
