#include "platform/http/response_writer.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "platform/http/timed_io.hpp"
#include "platform/log/log.hpp"

namespace platform::http {

namespace {

constexpr std::string_view kLogTarget = "platform::http";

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

asio::awaitable<boost::system::error_code> send(Connection& connection,
                                                std::span<const asio::const_buffer> buffers,
                                                asio::socket_base::message_flags flags = 0) {
  return send_all(connection.socket(), buffers, connection.limits.send_idle_timeout, flags);
}

asio::awaitable<boost::system::error_code> send(Connection& connection, std::string_view bytes,
                                                asio::socket_base::message_flags flags = 0) {
  const std::array<asio::const_buffer, 1> buffers{asio::buffer(bytes)};
  co_return co_await send(connection, buffers, flags);
}

// Writes a response whose body is in memory, head and body in one gathered
// write without copying the body.
asio::awaitable<boost::system::error_code> write_bytes(Connection& connection,
                                                       bh::response_header<>&& head,
                                                       std::string_view bytes, bool head_only) {
  set_length(head, bytes.size());
  const std::string wire_head = serialize_head(head);
  const std::array<asio::const_buffer, 2> buffers{
      asio::buffer(wire_head), head_only ? asio::const_buffer() : asio::buffer(bytes)};
  co_return co_await send(connection, buffers);
}

// Writes a file region with sendfile: the head first, then the region straight
// from the page cache. A file that ends early aborts the connection.
asio::awaitable<boost::system::error_code> write_file(Connection& connection,
                                                      bh::response_header<>&& head, FileBody body,
                                                      bool head_only) {
  set_length(head, body.length);
  // The file follows at once: the head waits to leave with its first bytes
  // rather than in a packet of its own. Never when nothing follows, or the
  // head would wait for a write that does not come.
  const bool file_follows = !head_only && body.length > 0;
  if (auto ec = co_await send(connection, serialize_head(head), file_follows ? MSG_MORE : 0); ec || !file_follows) {
    co_return ec;
  }
  auto& socket = connection.socket();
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
      if (auto ec = co_await wait_ready(socket, tcp::socket::wait_write,
                                        connection.limits.send_idle_timeout)) {
        co_return ec;
      }
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    co_return asio::error::operation_aborted;  // the file ended early or failed: never pad a reply
  }
  co_return boost::system::error_code{};
}

// Writes a streamed body: with its length when known, chunked otherwise. When
// the source fails, or yields more or less than the length it announced, the
// connection is closed without completing the reply, so the client sees a
// truncated reply rather than a complete wrong one.
asio::awaitable<boost::system::error_code> write_stream(Connection& connection,
                                                        bh::response_header<>&& head,
                                                        StreamBody body, bool head_only) {
  if (body.length) set_length(head, *body.length);
  const bool chunked = head.find(Field::content_length) == head.end();
  if (chunked) head.set(Field::transfer_encoding, "chunked");
  std::string wire_head = serialize_head(head);
  if (head_only) co_return co_await send(connection, wire_head);

  // The head waits for nothing: it goes out in one write with the first
  // chunk only when that is already at hand (and within the length), else
  // alone at once. A reply that fails later has sent its head either way.
  std::optional<std::string> at_hand = body.source->ready();
  if (at_hand && at_hand->empty()) at_hand.reset();
  if (!at_hand || (body.length && at_hand->size() > *body.length)) {
    if (auto ec = co_await send(connection, wire_head)) co_return ec;
    wire_head.clear();
  }

  std::uint64_t sent = 0;
  for (;;) {
    // Assigned in an `if`, not chosen by a conditional expression (COMPILER_HAZARDS.md, 2).
    Result<std::optional<std::string>, BodyErrc> chunk{std::exchange(at_hand, std::nullopt)};
    if (!*chunk) chunk = co_await body.source->next();
    if (!chunk) {
      log::debug(kLogTarget, "response body failed", log::kv("error", chunk.error().message));
      co_return asio::error::operation_aborted;
    }
    if (!*chunk) break;
    const std::string& data = **chunk;
    if (data.empty()) continue;
    sent += data.size();
    if (body.length && sent > *body.length) {
      log::debug(kLogTarget, "response body longer than announced");
      co_return asio::error::operation_aborted;
    }
    char size_line[24];
    const int size_length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", data.size());
    std::array<asio::const_buffer, 4> pieces{};
    std::size_t count = 0;
    if (!wire_head.empty()) pieces[count++] = asio::buffer(wire_head);
    if (chunked) pieces[count++] = asio::buffer(size_line, static_cast<std::size_t>(size_length));
    pieces[count++] = asio::buffer(data);
    if (chunked) pieces[count++] = asio::buffer("\r\n", 2);
    if (auto ec = co_await send(connection, std::span<const asio::const_buffer>(pieces.data(), count))) co_return ec;
    wire_head.clear();
  }
  if (body.length && sent != *body.length) {
    log::debug(kLogTarget, "response body shorter than announced");
    co_return asio::error::operation_aborted;
  }
  if (!chunked) co_return boost::system::error_code{};
  co_return co_await send(connection, std::string_view("0\r\n\r\n"));
}

// 1xx, 204 and 304 answers end with their head: a body, or a length that
// announces one, would be read by the client as the start of the next answer.
bool is_bodiless(Status status) {
  const auto code = static_cast<unsigned>(status);
  return code < 200 || code == 204 || code == 304;
}

asio::awaitable<boost::system::error_code> write_head_alone(Connection& connection,
                                                            bh::response_header<>&& head) {
  head.erase(Field::content_length);
  head.erase(Field::transfer_encoding);
  const std::string wire_head = serialize_head(head);
  co_return co_await send(connection, wire_head);
}

}  // namespace

asio::awaitable<boost::system::error_code> write_response(Connection& connection,
                                                          Response response, bool head_only) {
  auto& head = response.head;
  if (head.version() == 0) head.version(11);
  if (is_bodiless(head.result())) co_return co_await write_head_alone(connection, std::move(head));
  struct Writer {
    Connection& connection;
    bh::response_header<>& head;
    bool head_only;
    asio::awaitable<boost::system::error_code> operator()(std::string& s) {
      return write_bytes(connection, std::move(head), s, head_only);
    }
    asio::awaitable<boost::system::error_code> operator()(StaticBody& s) {
      return write_bytes(connection, std::move(head),
                         std::string_view(reinterpret_cast<const char*>(s.bytes.data()),
                                          s.bytes.size()),
                         head_only);
    }
    asio::awaitable<boost::system::error_code> operator()(StreamBody& s) {
      return write_stream(connection, std::move(head), std::move(s), head_only);
    }
    asio::awaitable<boost::system::error_code> operator()(FileBody& f) {
      return write_file(connection, std::move(head), std::move(f), head_only);
    }
  };
  co_return co_await std::visit(Writer{connection, head, head_only}, response.body);
}

Response server_reply(Status status) { return server_reply(status, std::string(bh::obsolete_reason(status))); }

Response server_reply(Status status, std::string text) {
  auto reply = Response::text(status, std::move(text));
  reply.set(Field::connection, "close");
  return reply;
}

}  // namespace platform::http
