// Refuses requests addressed to any host but this server's loopback address.
// A page on another site that resolves its own name to 127.0.0.1 (DNS
// rebinding) would otherwise reach the local server as a same-origin peer.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/http/message.hpp"

namespace portun::server {

// "127.0.0.1:<port>" or "localhost:<port>" (letter case aside).
bool is_own_host(std::string_view host, std::uint16_t port);

platform::http::Handler loopback_host_only(platform::http::Handler inner, std::uint16_t port);

}  // namespace portun::server
