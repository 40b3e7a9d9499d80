// Serves an application (a Handler) over HTTP/1.1 on an accepted listener.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

#include "platform/http/message.hpp"

namespace platform::http {

struct ServerLimits {
  // Request targets longer than this answer 414.
  std::size_t max_target = 8 * 1024;
  // A request head larger than this answers 431.
  std::size_t max_head = 64 * 1024;
  // An unread request body up to this size is skipped to keep the connection;
  // a larger one closes it.
  std::size_t max_drain = 1024 * 1024;
  // A connection idle this long between requests is closed.
  std::chrono::seconds idle_timeout{75};
};

// Where each accepted connection runs; the connection stays there.
using ExecutorPicker = std::function<asio::any_io_executor()>;

// Accepts connections for as long as the task lives and serves each on the
// executor `pick` gives (by default a strand of the acceptor's executor).
// Transient accept errors (reset, refused, aborted) are skipped; any other is
// logged on target "platform::http" as "accept error: …" and followed by a
// one-second pause.
asio::awaitable<void> serve(tcp::acceptor acceptor, Handler app, ServerLimits limits = {},
                            ExecutorPicker pick = {});

// Serves one connection until it closes.
asio::awaitable<void> serve_connection(tcp::socket socket, Handler app, ServerLimits limits);

}  // namespace platform::http
