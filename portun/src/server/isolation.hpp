// What other origins may do with the server's replies. Every reply carries
// three fixed headers so the web view treats the pages as cross-origin
// isolated and no page of another origin may embed a reply as a resource;
// the pages and their files also refuse to be shown in any frame.
#pragma once

#include <boost/beast/http/fields.hpp>

#include "platform/http/message.hpp"

namespace portun::server {

// Replaces any value present under the three names with the single fixed one.
void insert_isolation_headers(boost::beast::http::fields& headers);

// The framing refusal: no page, of any origin, may frame a reply. Any
// frame-ancestors directive already present gives way to "'none'", and the
// rest of a policy already present is kept (the engine's sandbox for inert
// replies); "x-frame-options: DENY" replaces any value.
void insert_framing_headers(boost::beast::http::fields& headers);

// Both of the above on every reply, refusals included.
platform::http::Handler isolation_headers_middleware(platform::http::Handler inner);

}  // namespace portun::server
