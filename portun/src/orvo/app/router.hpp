// The metadata service's routes.
#pragma once

#include "platform/http/router.hpp"

namespace orvo {

// The eight metadata routes. Until their handlers exist each answers 503 with
// a JSON error, so callers see a clear "not available" instead of the web
// interface's 404.
platform::http::Router build_metadata_router();

}  // namespace orvo
