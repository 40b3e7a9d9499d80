// Cross-origin isolation: every reply carries three fixed headers so the web
// view treats the pages as cross-origin isolated.
#pragma once

#include <boost/beast/http/fields.hpp>

#include "platform/http/message.hpp"

namespace portun::server {

// Replaces any value present under the three names with the single fixed one.
void insert_isolation_headers(boost::beast::http::fields& headers);

platform::http::Handler isolation_headers_middleware(platform::http::Handler inner);

}  // namespace portun::server
