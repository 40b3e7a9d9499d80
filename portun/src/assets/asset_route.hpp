// Serves the embedded web interface: "/" is the catalogue page and every path
// no other route takes ends here.
#pragma once

#include "platform/http/message.hpp"

namespace portun::assets {

boost::asio::awaitable<platform::http::Response> serve_embedded_asset(platform::http::Request req);

}  // namespace portun::assets
