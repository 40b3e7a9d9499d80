/*
 * Runs an HTTP CONNECT proxy on a loopback port that leads tunnels to the servers of a TestNetwork
 * instead of the named hosts. One thread runs the io_context: accept_all spawns a serve coroutine
 * per connection, which reads the request head, records the target, connects to the local port the
 * network maps it to, and then relays bytes both ways. The list of targets is shared with the
 * caller's thread under a mutex. The TestNetwork must outlive the proxy, which asks it about
 * requested hosts.
 */
#include "testing/fake_connect_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <mutex>
#include <optional>

namespace nalvo::testing {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes an operation return its error in a tuple, not throw it, so an ordinary disconnect is just
// a branch.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

struct Target {
  std::string host;
  std::uint16_t port = 0;
};

// "host:port" or "[v6]:port".
std::optional<Target> read_target(std::string_view authority) {
  // The last colon splits off the port, so "[::1]:443" gives host ::1 and port 443.
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string_view host = authority.substr(0, colon);
  if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto digits = authority.substr(colon + 1);
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Refuses an empty port, "443x" (end stops early), 70000 (out of range for uint16_t) and 0.
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0) return std::nullopt;
  return Target{std::string(host), port};
}

asio::awaitable<void> answer(tcp::socket& socket, std::string_view status) {
  const std::string head = fmt::format("HTTP/1.1 {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", status);
  co_await asio::async_write(socket, asio::buffer(head), kTuple);
}

// Copies one direction until it ends, then lets the other side know.
asio::awaitable<void> relay(tcp::socket& from, tcp::socket& to) {
  std::array<char, 16 * 1024> buffer{};
  for (;;) {
    auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), kTuple);
    if (read_error) break;
    auto [write_error, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), kTuple);
    if (write_error) break;
  }
  boost::system::error_code ignored;
  // Closes only the sending half: the peer sees end of stream while the opposite relay can still
  // deliver its remaining data.
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct FakeConnectProxy::State {
  asio::io_context io;
  // Needs io to be constructed first, hence the member order. Port 0 lets the system choose a free
  // port, which the constructor reads back.
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::function<bool(std::string_view)> known;
  std::function<std::uint16_t(std::string_view, std::uint16_t)> port_of;
  mutable std::mutex mutex;
  std::vector<std::string> targets;

  void record(std::string target) {
    std::lock_guard lock(mutex);
    targets.push_back(std::move(target));
  }
};

namespace {

asio::awaitable<void> serve(FakeConnectProxy::State* state, tcp::socket client);

asio::awaitable<void> accept_all(FakeConnectProxy::State* state) {
  for (;;) {
    auto [ec, socket] = co_await state->acceptor.async_accept(kTuple);
    if (ec) co_return;
    asio::co_spawn(state->io, serve(state, std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> serve(FakeConnectProxy::State* state, tcp::socket client) {
  asio::streambuf head;
  auto [ec, n] = co_await asio::async_read_until(client, head, "\r\n\r\n", kTuple);
  if (ec) co_return;
  // n ends just past the blank line, though the buffer may already hold more.
  const std::string text(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + n);
  const std::string_view line = std::string_view(text).substr(0, text.find("\r\n"));
  const auto first_space = line.find(' ');
  const auto second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || line.substr(0, first_space) != "CONNECT") {
    co_await answer(client, "405 Method Not Allowed");
    co_return;
  }
  const auto authority = line.substr(first_space + 1, second_space - first_space - 1);
  // Recorded before any check, so targets also lists refused hosts.
  state->record(std::string(authority));
  const auto target = read_target(authority);
  if (!target || !state->known(target->host)) {
    co_await answer(client, "502 Bad Gateway");
    co_return;
  }
  tcp::socket upstream(client.get_executor());
  const tcp::endpoint fake(asio::ip::make_address("127.0.0.1"), state->port_of(target->host, target->port));
  if (auto [connect_error] = co_await upstream.async_connect(fake, kTuple); connect_error) {
    co_await answer(client, "502 Bad Gateway");
    co_return;
  }
  constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
  if (auto [write_error, written] = co_await asio::async_write(client, asio::buffer(kEstablished), kTuple); write_error) {
    co_return;
  }
  // Whatever the client sent after its head belongs to the tunnel.
  if (head.size() > n) {
    // With 300 bytes buffered and n = 120, 180 remain. They go out before the relay starts, or
    // later client bytes could overtake them.
    head.consume(n);
    co_await asio::async_write(upstream, head.data(), kTuple);
  }
  // The && waits for both directions. Since relay does not throw on socket errors, one side
  // finishing does not cancel the other.
  co_await (relay(client, upstream) && relay(upstream, client));
}

}  // namespace

FakeConnectProxy::FakeConnectProxy(const TestNetwork& network) : state_(std::make_unique<State>()) {
  state_->known = [&network](std::string_view host) { return network.permits_host(host); };
  state_->port_of = network.connect_port();
  port_ = state_->acceptor.local_endpoint().port();
  // The accept loop is queued before the thread starts, as run returns at once when the context
  // has no work.
  asio::co_spawn(state_->io, accept_all(state_.get()), asio::detached);
  thread_ = std::thread([state = state_.get()] { state->io.run(); });
}

// The tunnels' coroutines belong to the context: they end with it, after
// the thread has stopped running them.
FakeConnectProxy::~FakeConnectProxy() {
  // A pending accept would keep run going, so join without this stop would not return.
  state_->io.stop();
  thread_.join();
}

std::string FakeConnectProxy::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<std::string> FakeConnectProxy::targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->targets;
}

}  // namespace nalvo::testing
