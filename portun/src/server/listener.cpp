#include "portun/src/server/listener.hpp"

#include <fcntl.h>

namespace portun::server {

namespace {

constexpr int kBacklog = 128;

std::expected<tcp::acceptor, std::error_code> bind_loopback(asio::io_context& io,
                                                            std::uint16_t port) {
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::unexpected(std::error_code(ec));
  // Children (the browser launcher) must not inherit the listener.
  ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  // On Linux this only lets a quick restart take back a port whose old
  // connections linger in TIME_WAIT; a port another socket listens on still
  // refuses the bind, so the search below skips it as it should.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  acceptor.listen(kBacklog, ec);
  if (ec) return std::unexpected(std::error_code(ec));
  return acceptor;
}

}  // namespace

std::error_code register_listener(tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  acceptor.non_blocking(true, ec);
  return ec;
}

std::expected<Listener, std::error_code> bind_listener(asio::io_context& io, std::uint16_t port) {
  auto acceptor = bind_loopback(io, port);
  if (!acceptor) return std::unexpected(acceptor.error());
  return Listener{std::move(*acceptor), port};
}

std::expected<Listener, std::error_code> pick_listener_port(asio::io_context& io,
                                                           PortRange range) {
  std::error_code last = std::make_error_code(std::errc::address_in_use);
  for (std::uint32_t port = range.first; port <= range.last; ++port) {
    auto listener = bind_listener(io, static_cast<std::uint16_t>(port));
    if (listener) return listener;
    last = listener.error();
  }
  return std::unexpected(last);
}

}  // namespace portun::server
