// Serves an application (a Handler) over HTTP/1.1 on an accepted listener.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/http/message.hpp"

namespace platform::http {

// The most connections a process may hold open with `open_file_limit`
// descriptors: half of them, since every connection being served may need a
// second one (the file it sends, the upstream connection it relays) and the
// process needs its own besides.
constexpr std::size_t connection_cap(std::uint64_t open_file_limit) {
  return static_cast<std::size_t>(open_file_limit / 2);
}

struct ServerLimits {
  // Request targets longer than this answer 414.
  std::size_t max_target = 8 * 1024;
  // A request head larger than this answers 431, whose text says when the
  // browser's cookies made it so; a chunked body's trailer section larger
  // than this answers 400.
  std::size_t max_head = 64 * 1024;
  // A chunk-size line (with its extensions) longer than this answers 400.
  std::size_t max_chunk_line = 4 * 1024;
  // An unread request body up to this size is skipped to keep the connection;
  // a larger one closes it. Also the most a closing connection reads and drops.
  std::size_t max_drain = 1024 * 1024;
  // The wait for the next request and the whole of its head.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(75);
  // The longest a request body may pause; then the request answers 408 when
  // its handler was reading the body, and the connection closes.
  std::chrono::milliseconds body_idle_timeout = std::chrono::seconds(30);
  // The longest a client may leave a reply unread before the connection is
  // reset.
  std::chrono::milliseconds send_idle_timeout = std::chrono::seconds(30);
  // How long a closing connection waits for the client to close its side after
  // the last reply, reading what it still sends.
  std::chrono::milliseconds linger_timeout = std::chrono::seconds(5);
  // Connections open at once; further ones wait in the listen queue.
  std::size_t max_connections = connection_cap(1024);
  // The pause between two looks at the count while it is at the cap.
  std::chrono::milliseconds accept_pause = std::chrono::milliseconds(100);
};

// Where each accepted connection runs; the connection stays there.
using ExecutorPicker = std::function<asio::any_io_executor()>;

// Accepts connections for as long as the task lives and serves each on the
// executor `pick` gives (by default a strand of the acceptor's executor).
// While `max_connections` are open it stops accepting, looking again every
// `accept_pause`. Transient accept errors (reset, refused, aborted) are
// skipped; any other is logged on target "platform::http" as "accept error: …"
// and followed by a one-second pause.
asio::awaitable<void> serve(tcp::acceptor acceptor, Handler app, ServerLimits limits = {},
                            ExecutorPicker pick = {});

// Serves one connection until it closes. Its requests carry no own
// cancellation (Request::own_cancellation): the caller owns the coroutine.
asio::awaitable<void> serve_connection(tcp::socket socket, Handler app, ServerLimits limits);

}  // namespace platform::http
