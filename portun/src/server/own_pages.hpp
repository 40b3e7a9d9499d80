// Only the app's own pages may read from or drive the engine and the
// metadata service. A browser says where a request comes from: "Origin" on
// every request a page makes with a method other than GET and on every
// cross-origin read, "Sec-Fetch-Site" on every request including top-level
// navigations. Either one naming another site or origin (another port of
// 127.0.0.1 included, which a browser calls the same site) is refused before
// any work is done, for the pages as for the services: a page opened from
// another site would start its own work (the player asks for its stream).
// The user opens the app from its window, a bookmark or the address it
// prints, which a browser marks as "none".
//
// A prefetch or prerender ("Sec-Purpose", or the older "Purpose") is marked
// "none" too, and a page of any site can ask for one: every route refuses
// them, the pages included, so a page elsewhere never makes the engine
// resolve, download or store, nor has the player start as the user's own.
#pragma once

#include <cstdint>

#include "platform/http/message.hpp"

namespace portun::server {

// True when the request's browser headers name another origin than the one
// its Host names (which the host check has already held to this server).
bool from_another_origin(const platform::http::Request& req, std::uint16_t port);

// 403 "cross-origin request refused", no-store, for such requests; every
// reply that passes gets "x-content-type-options: nosniff".
platform::http::Handler own_pages_only(platform::http::Handler inner, std::uint16_t port);

// True for a prefetch or prerender request.
bool prefetch_or_prerender(const platform::http::Request& req);

// 403 "prefetch and prerender requests are refused", no-store, for them.
platform::http::Handler no_prefetch_or_prerender(platform::http::Handler inner);

}  // namespace portun::server
