// Reads and writes on a connection's socket that wait for the client a bounded
// time. Each tries the socket first and arms a timer only when the client is
// not ready, so a client that keeps up costs no timer at all.
//
// The socket must be in non-blocking mode (`socket.non_blocking(true)`); the
// waits honour cancellation.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstddef>
#include <span>
#include <utility>

#include "platform/http/message.hpp"

namespace platform::http {

using IoResult = std::pair<boost::system::error_code, std::size_t>;

// Waits until the socket can be read or written; after `limit` the result is
// boost::beast::error::timeout.
asio::awaitable<boost::system::error_code> wait_ready(tcp::socket& socket,
                                                      tcp::socket::wait_type what,
                                                      std::chrono::milliseconds limit);

// Writes all of `buffers`, waiting at most `idle` each time the client has no
// room for more. `flags` go to every send (MSG_MORE: more follows at once).
asio::awaitable<boost::system::error_code> send_all(tcp::socket& socket,
                                                    std::span<const asio::const_buffer> buffers,
                                                    std::chrono::milliseconds idle,
                                                    asio::socket_base::message_flags flags = 0);

// Reads what has arrived into `into`, waiting at most `idle` for the first byte.
// End of stream is asio::error::eof.
asio::awaitable<IoResult> receive_some(tcp::socket& socket, asio::mutable_buffer into,
                                       std::chrono::milliseconds idle);

// Closes at once with a reset, dropping what the kernel still holds for a
// client that stopped reading, instead of keeping it for that client.
void abort_connection(tcp::socket& socket);

}  // namespace platform::http
