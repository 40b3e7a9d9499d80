// The loopback listener, on one port of a fixed range. The web view's origin,
// and the user's stored data with it, depends on the port: start-up takes the
// port a data folder served on before (`bind_listener`), and only a folder
// that never served picks the first free one (`pick_listener_port`). Neither
// ever falls back to a port the system assigns, which would differ on every
// run.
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

// Binds 127.0.0.1 on the first port of `range` that is free; when none is,
// the error of the last port tried. The socket is not inherited by child
// processes.
std::expected<Listener, std::error_code> pick_listener_port(asio::io_context& io,
                                                           PortRange range = {});

// Binds 127.0.0.1 on `port` alone.
std::expected<Listener, std::error_code> bind_listener(asio::io_context& io, std::uint16_t port);

// Hands the listener to the event loop (non-blocking accepts). An error means
// nothing could ever be accepted on it: start-up must end rather than leave a
// process that serves nothing.
std::error_code register_listener(tcp::acceptor& acceptor);

}  // namespace portun::server
