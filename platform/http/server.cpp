#include "platform/http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/connection.hpp"
#include "platform/http/framing.hpp"
#include "platform/http/head_too_large.hpp"
#include "platform/http/request_body.hpp"
#include "platform/http/response_writer.hpp"
#include "platform/http/timed_io.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/deadlines.hpp"

namespace platform::http {

namespace beast = boost::beast;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);
constexpr std::string_view kLogTarget = "platform::http";

namespace {

// How a connection ends once no further request will be read from it.
enum class Ending {
  linger,  // after a reply: half-close, then drop what the client still sends
  close,   // nothing left to say or to wait for
  reset,   // the client stopped reading: drop what the kernel still holds for it
};

bool transient_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted;
}

// The answer to a head the parser refused; none when the client simply left or
// was too slow to send one.
std::optional<Status> head_error_status(const boost::system::error_code& ec) {
  if (ec == bh::error::header_limit) return Status::request_header_fields_too_large;
  if (ec == bh::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::error::connection_reset || ec == asio::error::operation_aborted ||
      ec == beast::error::timeout) {
    return std::nullopt;
  }
  return Status::bad_request;
}

// How a connection ends whose reply could not be written whole.
Ending after_failed_write(const boost::system::error_code& ec) {
  return ec == beast::error::timeout ? Ending::reset : Ending::close;
}

// The wait for each request head and the whole of it, held to the idle
// timeout by one deadline for the whole connection instead of a timer per
// request: heads nearly always arrive long before it, and moving a time stamp
// costs nothing where re-arming a timer costs system calls. Cancelling the
// read ends it as a timeout would: the connection closes without a reply.
class HeadDeadline {
 public:
  using Clock = std::chrono::steady_clock;

  HeadDeadline(tcp::socket& socket, std::chrono::milliseconds limit) : socket_(socket), limit_(limit) {}
  HeadDeadline(const HeadDeadline&) = delete;
  HeadDeadline& operator=(const HeadDeadline&) = delete;

  void waiting() {
    waiting_since_ = Clock::now();
    if (!armed_) arm(*waiting_since_ + limit_);
  }
  void arrived() { waiting_since_.reset(); }

 private:
  void arm(Clock::time_point when) {
    armed_ = true;
    watch_ = runtime::watch_deadline(socket_.get_executor(), when, [this] { went_off(); });
  }

  // Runs on the connection's executor, and never once the watch is gone with
  // this object, so `this` and the socket are alive here.
  void went_off() {
    armed_ = false;
    // A request is being handled: look again one limit later.
    if (!waiting_since_) return arm(Clock::now() + limit_);
    const auto due = *waiting_since_ + limit_;
    if (Clock::now() < due) return arm(due);
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }

  tcp::socket& socket_;
  std::chrono::milliseconds limit_;
  std::optional<Clock::time_point> waiting_since_;
  bool armed_ = false;
  runtime::DeadlineWatch watch_;
};

asio::awaitable<Ending> reply_and_close(Connection& connection, Response reply) {
  auto ec = co_await write_response(connection, std::move(reply), false);
  co_return ec ? after_failed_write(ec) : Ending::linger;
}

asio::awaitable<Ending> reply_and_close(Connection& connection, Status status) {
  auto reply = server_reply(status);
  co_return co_await reply_and_close(connection, std::move(reply));
}

// The server's own address as a URL's host writes it; empty when the socket
// no longer knows it.
std::string own_host(const tcp::socket& socket) {
  boost::system::error_code ec;
  const auto address = socket.local_endpoint(ec).address();
  if (ec) return {};
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

// The reply to a head the parser refused. Too large a head says whether the
// browser's cookies made it so, from what the parser had taken of it and
// what it left in the read buffer.
Response head_refusal(Status status, const RequestParser& parser, Connection& connection) {
  if (status != Status::request_header_fields_too_large) return server_reply(status);
  const auto buffered = connection.buffer.data();
  const std::string_view unread(static_cast<const char*>(buffered.data()), buffered.size());
  auto text = head_too_large_text(parser.get(), unread, connection.limits.max_head, own_host(connection.socket()));
  return server_reply(status, std::move(text));
}

// Serves requests until one of them, or the client, ends the connection.
asio::awaitable<Ending> serve_requests(Connection& connection, const Handler& app,
                                       std::optional<tcp::endpoint> peer,
                                       asio::cancellation_signal* own_cancellation) {
  auto& limits = connection.limits;
  HeadDeadline head_deadline(connection.socket(), limits.idle_timeout);
  for (;;) {
    RequestParser parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.max_head));
    parser.body_limit(boost::none);
    head_deadline.waiting();
    auto [read_ec, n] =
        co_await bh::async_read_header(connection.stream, connection.buffer, parser, tuple_awaitable);
    head_deadline.arrived();
    if (read_ec) {
      const auto status = head_error_status(read_ec);
      if (!status) co_return Ending::close;
      auto reply = head_refusal(*status, parser, connection);
      co_return co_await reply_and_close(connection, std::move(reply));
    }
    const auto& message = parser.get();
    if (message.target().size() > limits.max_target) {
      co_return co_await reply_and_close(connection, Status::uri_too_long);
    }
    const auto framing = judge_head(message);
    if (!framing) co_return co_await reply_and_close(connection, framing.error());

    const bool expects_continue = [&] {
      auto it = message.find(Field::expect);
      return it != message.end() && beast::iequals(it->value(), "100-continue");
    }();
    const bool head_only = message.method() == Verb::head;
    bool keep_alive = message.keep_alive() && *framing == Framing::reusable;

    // The parser needs only its own state for the body, not the head's
    // fields: they move to the request instead of being copied.
    Request req;
    req.head = std::move(parser.get().base());
    auto body = std::make_shared<ConnectionBody>(connection, parser, expects_continue);
    req.body = body;
    if (peer) req.extensions.insert(PeerAddress{*peer});
    // Read afresh for each request: a layer that stopped its handler has reset the state since.
    if (own_cancellation) {
      req.own_cancellation = {own_cancellation, (co_await asio::this_coro::cancellation_state).slot()};
    }
    // Only a body can fail under its reader: a request without one carries no probe.
    if (parser.chunked() || parser.content_length().value_or(0) > 0) req.extensions.insert(BodyFaultProbe{body});
    Response response = co_await app(std::move(req));
    // The handler only saw a failed read; the connection knows what went
    // wrong. The router answers such a fault itself, inside the route's
    // layers, and that reply is kept.
    if (const auto fault = body->fault()) {
      const auto status = fault_status(*fault);
      if (status && response.status() != *status) response = server_reply(*status);
      keep_alive = false;
    }
    if (response.header(Field::connection) == std::optional<std::string_view>("close")) {
      keep_alive = false;
    }
    // When the client announced a body it has not sent (it waits for "100
    // Continue"), the connection cannot carry another request.
    if (body->awaits_continue() && !parser.is_done()) keep_alive = false;
    if (!keep_alive) response.head.set(Field::connection, "close");

    if (auto ec = co_await write_response(connection, std::move(response), head_only)) {
      co_return after_failed_write(ec);
    }
    if (body->fault() == BodyErrc::stalled) co_return Ending::close;
    if (!keep_alive) co_return Ending::linger;
    auto drained = co_await drain_body(connection, parser);
    if (!drained) co_return drained.error().kind == BodyErrc::stalled ? Ending::close : Ending::linger;
  }
}

// Closes after the last reply: the sending side first, so the client sees the
// reply end; then what the client still sends (a body the handler left
// unread, pipelined requests) is read and dropped for a moment, because
// closing with unread bytes makes the kernel reset the connection, and a reset
// can cost the client the reply it has not read yet.
asio::awaitable<void> linger_close(Connection& connection) {
  boost::system::error_code ec;
  connection.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  auto& buffer = connection.buffer;
  std::size_t dropped = 0;
  connection.stream.expires_after(connection.limits.linger_timeout);
  while (dropped <= connection.limits.max_drain) {
    buffer.consume(buffer.size());
    auto [read_ec, n] =
        co_await connection.stream.async_read_some(buffer.prepare(16 * 1024), tuple_awaitable);
    if (read_ec) break;
    dropped += n;
  }
}

// Counts the connections open at once; each holds a Slot while it lives.
class OpenConnections {
 public:
  class Slot {
   public:
    explicit Slot(std::shared_ptr<OpenConnections> owner) : owner_(std::move(owner)) {
      owner_->count_.fetch_add(1, std::memory_order_relaxed);
    }
    Slot(Slot&&) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_) owner_->count_.fetch_sub(1, std::memory_order_relaxed);
    }

   private:
    std::shared_ptr<OpenConnections> owner_;
  };

  std::size_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> count_{0};
};

asio::awaitable<void> serve_one(tcp::socket socket, Handler app, ServerLimits limits,
                                asio::cancellation_signal* own_cancellation) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  const auto known_peer = ec ? std::nullopt : std::optional<tcp::endpoint>(peer);
  socket.non_blocking(true, ec);
  if (ec) co_return;
  Connection connection{beast::tcp_stream(std::move(socket)), {}, limits};

  switch (co_await serve_requests(connection, app, known_peer, own_cancellation)) {
    case Ending::linger: co_await linger_close(connection); break;
    case Ending::close: break;
    case Ending::reset: abort_connection(connection.socket()); break;
  }
}

// Serves a connection while holding its slot, so the count drops however the
// connection ends (its frame is destroyed with the slot).
asio::awaitable<void> serve_counted(tcp::socket socket, Handler app, ServerLimits limits,
                                    [[maybe_unused]] OpenConnections::Slot slot,
                                    asio::cancellation_signal* own_cancellation) {
  co_await serve_one(std::move(socket), std::move(app), limits, own_cancellation);
}

// Spawns a connection's coroutine bound to a signal of its own, which its
// requests carry (Request::own_cancellation). The completion handler owns the
// signal, so it lives as long as the coroutine can be reached through it.
void spawn_connection(const asio::any_io_executor& executor, tcp::socket socket, const Handler& app,
                      const ServerLimits& limits, OpenConnections::Slot slot) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  auto* raw = signal.get();
  asio::co_spawn(executor, serve_counted(std::move(socket), app, limits, std::move(slot), raw),
                 asio::bind_cancellation_slot(raw->slot(), [signal = std::move(signal)](std::exception_ptr) {}));
}

asio::awaitable<void> pause_for(std::chrono::milliseconds pause) {
  asio::steady_timer timer(co_await asio::this_coro::executor, pause);
  co_await timer.async_wait(tuple_awaitable);
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, Handler app, ServerLimits limits) {
  co_await serve_one(std::move(socket), std::move(app), limits, nullptr);
}

asio::awaitable<void> serve(tcp::acceptor acceptor, Handler app, ServerLimits limits,
                            ExecutorPicker pick) {
  auto executor = co_await asio::this_coro::executor;
  if (!pick) pick = [executor] { return asio::any_io_executor(asio::make_strand(executor)); };
  auto open = std::make_shared<OpenConnections>();
  bool at_cap = false;
  for (;;) {
    // At the cap, further clients wait in the listen queue: taking them would
    // spend the descriptors the open connections need for their files and
    // upstream connections. Looking again after a pause rather than at once
    // keeps the wait from spinning.
    if (open->count() >= limits.max_connections) {
      if (!at_cap) {
        log::warn(kLogTarget, "connection limit reached; new connections wait",
                  log::kv("open", open->count()));
      }
      at_cap = true;
      co_await pause_for(limits.accept_pause);
      continue;
    }
    at_cap = false;
    auto strand = pick();
    auto [ec, socket] = co_await acceptor.async_accept(strand, tuple_awaitable);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      if (transient_accept_error(ec)) continue;
      log::error(kLogTarget, "accept error: " + ec.message());
      co_await pause_for(std::chrono::seconds(1));
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Children (the browser launcher) must not inherit a connection: theirs
    // would keep it open after the server closes it.
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    spawn_connection(strand, std::move(socket), app, limits, OpenConnections::Slot(open));
  }
}

}  // namespace platform::http
