/*
 * Gives non-blocking sockets awaitable sends and receives with an idle limit, and a way to drop a
 * connection at once. Both transfers try the system call first and wait for readiness only when it
 * would block, so a ready socket costs no timer. Each wait starts the limit afresh, so it bounds a
 * pause and not the whole transfer.
 */
#include "platform/http/timed_io.hpp"

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>

namespace platform::http {

namespace {

bool would_block(const boost::system::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

// Races socket readiness against a timer. The group cancels the loser and completes once both have
// finished, so neither wait outlives this call.
asio::awaitable<boost::system::error_code> wait_ready(tcp::socket& socket,
                                                      tcp::socket::wait_type what,
                                                      std::chrono::milliseconds limit) {
  using asio::experimental::make_parallel_group;
  using asio::experimental::wait_for_one;
  asio::steady_timer timer(socket.get_executor(), limit);
  auto [order, ready_ec, timer_ec] =
      co_await make_parallel_group(socket.async_wait(what, asio::deferred),
                                   timer.async_wait(asio::deferred))
          .async_wait(wait_for_one(), asio::use_awaitable);
  // Index 0 is the socket wait; an empty error means it is ready.
  if (order[0] == 0) co_return ready_ec;
  // A cancelled wait ends the timer early too: only a timer that ran out is a timeout.
  co_return timer_ec ? timer_ec : boost::system::error_code(boost::beast::error::timeout);
}

asio::awaitable<boost::system::error_code> send_all(tcp::socket& socket,
                                                    std::span<const asio::const_buffer> buffers,
                                                    std::chrono::milliseconds idle,
                                                    asio::socket_base::message_flags flags) {
  // Copies only the span, so the buffer descriptors and their bytes must stay valid until the send
  // completes.
  boost::beast::buffers_suffix<std::span<const asio::const_buffer>> rest(buffers);
  while (asio::buffer_size(rest) > 0) {
    boost::system::error_code ec;
    const auto n = socket.send(rest, flags, ec);
    if (would_block(ec)) {
      if (auto wait_ec = co_await wait_ready(socket, tcp::socket::wait_write, idle)) co_return wait_ec;
      continue;
    }
    if (ec == asio::error::interrupted) continue;
    if (ec) co_return ec;
    // A send may be partial: with buffers of 100 and 50 bytes, sending 120 leaves the last 30 for
    // the next round.
    rest.consume(n);
  }
  co_return boost::system::error_code{};
}

// Completes after one successful read, which may fill only part of `into`. End of stream arrives
// as an error.
asio::awaitable<IoResult> receive_some(tcp::socket& socket, asio::mutable_buffer into,
                                       std::chrono::milliseconds idle) {
  for (;;) {
    boost::system::error_code ec;
    const auto n = socket.read_some(into, ec);
    if (would_block(ec)) {
      if (auto wait_ec = co_await wait_ready(socket, tcp::socket::wait_read, idle)) {
        co_return IoResult{wait_ec, 0};
      }
      continue;
    }
    if (ec == asio::error::interrupted) continue;
    co_return IoResult{ec, n};
  }
}

void abort_connection(tcp::socket& socket) {
  boost::system::error_code ignored;
  // Lingering for zero seconds makes the close discard unsent data and reset the connection
  // instead of ending it gracefully.
  socket.set_option(asio::socket_base::linger(true, 0), ignored);
  socket.close(ignored);
}

}  // namespace platform::http
