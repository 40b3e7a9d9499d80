// The loopback listener: the first free port of a fixed range, so the web
// view's origin (and the user's stored data with it) stays the same from run
// to run.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <system_error>

#include "platform/base/error.hpp"

namespace portun::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct PortRange {
  std::uint16_t first = 4455;
  std::uint16_t last = 4474;  // included
};

struct Listener {
  tcp::acceptor acceptor;
  std::uint16_t port;
};

// Binds 127.0.0.1 on the first port of `range` that is free, else on a port the
// system assigns. The socket is not inherited by child processes.
std::expected<Listener, std::error_code> pick_listener_port(asio::io_context& io,
                                                           PortRange range = {});

// Hands the listener to the event loop (non-blocking accepts). An error means
// nothing could ever be accepted on it: start-up must end rather than leave a
// process that serves nothing.
std::error_code register_listener(tcp::acceptor& acceptor);

}  // namespace portun::server
