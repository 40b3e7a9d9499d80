// The request body as read from the connection: chunk-size lines and trailers
// held to their bounds, pauses to the body idle time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <span>

#include "platform/http/connection.hpp"
#include "platform/http/message.hpp"

namespace platform::http {

// Reads body bytes into `into` until at least one arrives; 0 once the body has
// ended. Fails with BodyErrc::stalled when nothing arrives within the body idle
// time, BodyErrc::malformed for broken or overlong chunked framing and for a
// client that ends the connection mid-body, BodyErrc::io when the connection
// fails. After a failure the parser cannot go on.
asio::awaitable<Result<std::size_t, BodyErrc>> read_body(Connection& connection,
                                                         RequestParser& parser,
                                                         std::span<char> into);

// Skips what is left of the body so the connection can carry the next request;
// BodyErrc::too_large when more than `max_drain` bytes are left.
asio::awaitable<Result<void, BodyErrc>> drain_body(Connection& connection, RequestParser& parser);

// The body of the request being served, read from the connection on demand.
// It remembers how it failed: the server answers for the connection's faults
// itself, whatever the handler made of the failed read.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(Connection& connection, RequestParser& parser, bool expects_continue)
      : connection_(connection), parser_(parser), expects_continue_(expects_continue) {}

  asio::awaitable<Result<std::optional<std::string>, BodyErrc>> next() override;

  std::optional<BodyErrc> fault() const { return fault_; }
  // Whether the client still waits for "100 Continue" before it sends the body.
  bool awaits_continue() const { return expects_continue_; }

 private:
  Connection& connection_;
  RequestParser& parser_;
  bool expects_continue_;
  std::optional<BodyErrc> fault_;
};

// Attached by the server to a request that announces a body: how the
// connection failed under that body, whatever wraps it by the time a handler
// reads it. The router answers such a fault inside the route's layers, so
// that this reply carries what every other reply carries.
struct BodyFaultProbe {
  std::shared_ptr<const ConnectionBody> body;
  std::optional<BodyErrc> fault() const { return body->fault(); }
};

// The status the server answers for a body fault: 408 for a stall, 400 for
// broken framing; none when the connection itself failed.
std::optional<Status> fault_status(BodyErrc fault);

}  // namespace platform::http
