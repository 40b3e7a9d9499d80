// The metadata service's routes.
#pragma once

#include <memory>

#include "platform/http/router.hpp"
#include "portun/src/orvo/state/state.hpp"

namespace orvo {

// The eight metadata routes, in their fixed order, sharing `state`. A route
// whose outside service has no address answers its "unavailable" error.
platform::http::Router build_metadata_router(std::shared_ptr<MetadataState> state);

}  // namespace orvo
