#include "platform/http/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/sendfile.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/log/log.hpp"

namespace platform::http {

namespace beast = boost::beast;
using asio::use_awaitable;
constexpr auto tuple_awaitable = asio::as_tuple(use_awaitable);
constexpr std::string_view kLogTarget = "platform::http";

namespace {

using Parser = bh::request_parser<bh::buffer_body>;

// The body of the request being served, read from the connection on demand.
class ConnectionBody final : public BodySource {
 public:
  ConnectionBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                 bool expects_continue)
      : stream_(stream), buffer_(buffer), parser_(parser), expects_continue_(expects_continue) {}

  asio::awaitable<Result<std::optional<std::string>, BodyErrc>> next() override {
    if (parser_.is_done()) co_return std::optional<std::string>{};
    if (expects_continue_) {
      expects_continue_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(kContinue), tuple_awaitable);
      if (ec) co_return fail(BodyErrc::io, ec.message());
    }
    std::string chunk(16 * 1024, '\0');
    auto& body = parser_.get().body();
    body.data = chunk.data();
    body.size = chunk.size();
    auto [ec, n] = co_await bh::async_read(stream_, buffer_, parser_, tuple_awaitable);
    if (ec && ec != bh::error::need_buffer) co_return fail(BodyErrc::io, ec.message());
    chunk.resize(chunk.size() - body.size);
    if (chunk.empty() && parser_.is_done()) co_return std::optional<std::string>{};
    co_return std::optional<std::string>{std::move(chunk)};
  }

 private:
  beast::tcp_stream& stream_;
  beast::flat_buffer& buffer_;
  Parser& parser_;
  bool expects_continue_;
};

bool transient_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted;
}

// A reply the server makes itself, before the application sees the request.
asio::awaitable<void> write_plain(beast::tcp_stream& stream, Status status) {
  bh::response<bh::string_body> res{status, 11};
  res.set(Field::connection, "close");
  res.set(Field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(bh::obsolete_reason(status));
  res.prepare_payload();
  co_await bh::async_write(stream, res, tuple_awaitable);
}

void set_length(bh::response_header<>& head, std::uint64_t length) {
  if (head.find(Field::content_length) == head.end()) {
    head.set(Field::content_length, std::to_string(length));
  }
}

// The status line and header block of a response, ready for the wire.
std::string serialize_head(const bh::response_header<>& head) {
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(head.result_int());
  out += ' ';
  out += head.reason().empty() ? std::string_view(bh::obsolete_reason(head.result()))
                               : std::string_view(head.reason());
  out += "\r\n";
  for (const auto& field : head) {
    out += field.name_string();
    out += ": ";
    out += field.value();
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

// Writes a response whose body is in memory, head and body in one gathered
// write without copying the body. For HEAD the head alone is sent, with the
// length the body would have had.
asio::awaitable<boost::system::error_code> write_bytes(beast::tcp_stream& stream,
                                                       bh::response_header<>&& head,
                                                       std::string_view bytes, bool head_only) {
  set_length(head, bytes.size());
  const std::string wire_head = serialize_head(head);
  std::array<asio::const_buffer, 2> buffers{asio::buffer(wire_head),
                                            head_only ? asio::const_buffer() : asio::buffer(bytes)};
  auto [ec, n] = co_await asio::async_write(stream.socket(), buffers, tuple_awaitable);
  co_return ec;
}

// Writes a file region with sendfile: the head first, then the region straight
// from the page cache. A file that ends early aborts the connection.
asio::awaitable<boost::system::error_code> write_file(beast::tcp_stream& stream,
                                                      bh::response_header<>&& head, FileBody body,
                                                      bool head_only, bool& abort) {
  set_length(head, body.length);
  const std::string wire_head = serialize_head(head);
  auto& socket = stream.socket();
  if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(wire_head), tuple_awaitable); ec) {
    co_return ec;
  }
  if (head_only) co_return boost::system::error_code{};
  boost::system::error_code ec;
  socket.native_non_blocking(true, ec);
  if (ec) co_return ec;
  auto offset = static_cast<off_t>(body.offset);
  std::uint64_t remaining = body.length;
  while (remaining > 0) {
    const auto sent = ::sendfile(socket.native_handle(), body.file->fd(), &offset,
                                 static_cast<std::size_t>(std::min<std::uint64_t>(remaining, 1 << 30)));
    if (sent > 0) {
      remaining -= static_cast<std::uint64_t>(sent);
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto [wait_ec] = co_await socket.async_wait(tcp::socket::wait_write, tuple_awaitable);
      if (wait_ec) co_return wait_ec;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    abort = true;  // the file ended early or failed: never pad a reply
    co_return asio::error::operation_aborted;
  }
  co_return boost::system::error_code{};
}

// Writes a streamed body: with its length when known, chunked otherwise. When
// the source fails the connection is closed without a terminator, so the client
// sees a truncated reply rather than a complete wrong one.
asio::awaitable<boost::system::error_code> write_stream(beast::tcp_stream& stream,
                                                        bh::response_header<>&& head,
                                                        StreamBody body, bool head_only,
                                                        bool& abort) {
  if (body.length) {
    set_length(head, *body.length);
  }
  const bool chunked = !body.length && head.find(Field::content_length) == head.end();
  bh::response<bh::buffer_body> res(std::move(head));
  if (chunked) res.chunked(true);
  res.body().data = nullptr;
  res.body().more = !head_only;
  bh::response_serializer<bh::buffer_body> sr(res);
  if (auto [ec, n] = co_await bh::async_write_header(stream, sr, tuple_awaitable); ec) co_return ec;
  if (head_only) co_return boost::system::error_code{};
  for (;;) {
    auto chunk = co_await body.source->next();
    if (!chunk) {
      log::debug(kLogTarget, "response body failed", log::kv("error", chunk.error().message));
      abort = true;
      co_return asio::error::operation_aborted;
    }
    if (!*chunk) break;
    if ((*chunk)->empty()) continue;
    res.body().data = (*chunk)->data();
    res.body().size = (*chunk)->size();
    res.body().more = true;
    auto [ec, n] = co_await bh::async_write(stream, sr, tuple_awaitable);
    if (ec && ec != bh::error::need_buffer) co_return ec;
  }
  res.body().data = nullptr;
  res.body().size = 0;
  res.body().more = false;
  auto [ec, n] = co_await bh::async_write(stream, sr, tuple_awaitable);
  co_return ec;
}

// 1xx, 204 and 304 answers end with their head: a body, or a length that
// announces one, would be read by the client as the start of the next answer.
bool is_bodiless(Status status) {
  const auto code = static_cast<unsigned>(status);
  return code < 200 || code == 204 || code == 304;
}

asio::awaitable<boost::system::error_code> write_head(beast::tcp_stream& stream,
                                                      bh::response_header<>&& head) {
  head.erase(Field::content_length);
  head.erase(Field::transfer_encoding);
  const std::string wire_head = serialize_head(head);
  auto [ec, n] = co_await asio::async_write(stream.socket(), asio::buffer(wire_head), tuple_awaitable);
  co_return ec;
}

asio::awaitable<boost::system::error_code> write_response(beast::tcp_stream& stream,
                                                          Response response, bool head_only,
                                                          bool& abort) {
  auto& head = response.head;
  if (head.version() == 0) head.version(11);
  if (is_bodiless(head.result())) co_return co_await write_head(stream, std::move(head));
  struct Writer {
    beast::tcp_stream& stream;
    bh::response_header<>& head;
    bool head_only;
    bool& abort;
    asio::awaitable<boost::system::error_code> operator()(std::string& s) {
      return write_bytes(stream, std::move(head), s, head_only);
    }
    asio::awaitable<boost::system::error_code> operator()(StaticBody& s) {
      return write_bytes(stream, std::move(head),
                         std::string_view(reinterpret_cast<const char*>(s.bytes.data()),
                                          s.bytes.size()),
                         head_only);
    }
    asio::awaitable<boost::system::error_code> operator()(StreamBody& s) {
      return write_stream(stream, std::move(head), std::move(s), head_only, abort);
    }
    asio::awaitable<boost::system::error_code> operator()(FileBody& f) {
      return write_file(stream, std::move(head), std::move(f), head_only, abort);
    }
  };
  co_return co_await std::visit(Writer{stream, head, head_only, abort}, response.body);
}

// Skips what the handler left unread of the request body so the connection
// can carry the next request. False when the rest is too large or broken.
asio::awaitable<bool> drain(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                            std::size_t limit) {
  std::array<char, 16 * 1024> scratch;
  std::size_t skipped = 0;
  while (!parser.is_done()) {
    parser.get().body().data = scratch.data();
    parser.get().body().size = scratch.size();
    auto [ec, n] = co_await bh::async_read(stream, buffer, parser, tuple_awaitable);
    if (ec && ec != bh::error::need_buffer) co_return false;
    skipped += scratch.size() - parser.get().body().size;
    if (skipped > limit) co_return false;
  }
  co_return true;
}

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, Handler app, ServerLimits limits) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;

  for (;;) {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.max_head));
    parser.body_limit(boost::none);
    stream.expires_after(limits.idle_timeout);
    auto [read_ec, n] = co_await bh::async_read_header(stream, buffer, parser, tuple_awaitable);
    stream.expires_never();
    if (read_ec) {
      if (read_ec == bh::error::header_limit) {
        co_await write_plain(stream, Status::request_header_fields_too_large);
      } else if (read_ec != bh::error::end_of_stream && read_ec != asio::error::eof &&
                 read_ec != asio::error::connection_reset &&
                 read_ec != asio::error::operation_aborted && read_ec != beast::error::timeout) {
        co_await write_plain(stream, Status::bad_request);
      }
      break;
    }
    const auto& message = parser.get();
    if (message.target().size() > limits.max_target) {
      co_await write_plain(stream, Status::uri_too_long);
      break;
    }

    Request req;
    req.head = message.base();
    const bool expects_continue = [&] {
      auto it = message.find(Field::expect);
      return it != message.end() && beast::iequals(it->value(), "100-continue");
    }();
    auto body = std::make_shared<ConnectionBody>(stream, buffer, parser, expects_continue);
    req.body = body;
    if (!ec) req.extensions.insert(PeerAddress{peer});
    const bool head_only = message.method() == Verb::head;
    bool keep_alive = message.keep_alive();

    Response response = co_await app(std::move(req));
    if (response.header(Field::connection) == std::optional<std::string_view>("close")) {
      keep_alive = false;
    }
    // When the client announced a body it has not sent (it waits for "100
    // Continue"), the connection cannot carry another request.
    if (!parser.is_done() && expects_continue) keep_alive = false;
    if (!keep_alive) response.head.set(Field::connection, "close");

    bool abort = false;
    auto write_ec = co_await write_response(stream, std::move(response), head_only, abort);
    if (write_ec || abort) {
      stream.socket().close(ec);
      co_return;
    }
    // Read what is left of a modest request body even when closing: closing
    // with unread bytes resets the connection, and the client may lose the
    // reply it has not read yet.
    const bool drained = expects_continue && !parser.is_done()
                             ? false
                             : co_await drain(stream, buffer, parser, limits.max_drain);
    if (!keep_alive || !drained) break;
  }
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> serve(tcp::acceptor acceptor, Handler app, ServerLimits limits,
                            ExecutorPicker pick) {
  auto executor = co_await asio::this_coro::executor;
  if (!pick) pick = [executor] { return asio::any_io_executor(asio::make_strand(executor)); };
  for (;;) {
    auto strand = pick();
    auto [ec, socket] = co_await acceptor.async_accept(strand, tuple_awaitable);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      if (transient_accept_error(ec)) continue;
      log::error(kLogTarget, "accept error: " + ec.message());
      asio::steady_timer pause(executor, std::chrono::seconds(1));
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(strand, serve_connection(std::move(socket), app, limits), asio::detached);
  }
}

}  // namespace platform::http
