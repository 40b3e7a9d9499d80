/*
 * Moves a request body from the connection to its reader in bounded pieces. Each read first feeds
 * the parser what the connection's buffer already holds and goes to the socket only when that
 * yields no body bytes. Handlers pull through ConnectionBody, while drain_body discards the rest
 * through the same read_body. Both work on the one parser and buffer of the connection, so reads
 * must follow one another and never overlap; bytes the parser does not consume stay in the buffer.
 */
#include "platform/http/request_body.hpp"

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/read_size.hpp>

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/http/framing.hpp"
#include "platform/http/timed_io.hpp"

namespace platform::http {

namespace beast = boost::beast;

namespace {

constexpr std::size_t kChunkSize = 16 * 1024;
constexpr std::size_t kReadSize = 64 * 1024;

std::string_view unparsed(const beast::flat_buffer& buffer) {
  const auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

}  // namespace

asio::awaitable<Result<std::size_t, BodyErrc>> read_body(Connection& connection,
                                                         RequestParser& parser,
                                                         std::span<char> into) {
  parser.eager(false);  // one step per offer: see chunked_window
  auto& body = parser.get().body();
  // The parser writes straight into the caller's memory, advancing `data` and lowering `size` as
  // it goes. Both are set anew on each call because the old pointer refers to the previous
  // caller's buffer. `into` must not be empty, or no byte could ever be received.
  body.data = into.data();
  body.size = into.size();
  const auto received = [&] { return into.size() - body.size; };
  auto& buffer = connection.buffer;
  const auto& limits = connection.limits;

  for (;;) {
    if (parser.is_done()) co_return received();
    if (buffer.size() > 0) {
      const auto pending = unparsed(buffer);
      const auto window = parser.chunked()
                              ? chunked_window(pending, limits.max_chunk_line, limits.max_head)
                              : pending.size();
      const auto offered = std::min(pending.size(), window);
      boost::system::error_code ec;
      const auto used = parser.put(asio::buffer(pending.data(), offered), ec);
      buffer.consume(used);
      // Checked before `ec`, because filling `into` also makes the parser report an error, though
      // the bytes are good.
      if (received() > 0 || parser.is_done()) co_return received();
      // The parser wants more although it was given the full window, so the line or trailers
      // exceed their bound. If fewer bytes than the window were pending, the loop reads more
      // instead.
      if (ec == bh::error::need_more && offered == window) {
        co_return fail(BodyErrc::malformed, "chunk line or trailer section is too long");
      }
      if (ec && ec != bh::error::need_more) {
        co_return fail(BodyErrc::malformed, "request body framing is broken: " + ec.message());
      }
      if (!ec && used > 0) continue;  // one step taken (a chunk-size line); take the next
    }
    const auto size = beast::read_size(buffer, kReadSize);
    auto [ec, n] = co_await receive_some(connection.socket(), buffer.prepare(size),
                                         limits.body_idle_timeout);
    buffer.commit(n);
    if (ec == beast::error::timeout) co_return fail(BodyErrc::stalled, "request body stalled");
    if (ec == asio::error::eof) co_return fail(BodyErrc::malformed, "request body ended early");
    if (ec) co_return fail(BodyErrc::io, "request body failed: " + ec.message());
  }
}

asio::awaitable<Result<void, BodyErrc>> drain_body(Connection& connection, RequestParser& parser) {
  std::array<char, kChunkSize> scratch;
  std::size_t skipped = 0;
  while (!parser.is_done()) {
    auto got = co_await read_body(connection, parser, scratch);
    if (!got) co_return std::unexpected(std::move(got).error());
    skipped += *got;
    // Checked after each piece, so up to one scratch buffer beyond the limit may be read. With a
    // limit of 40000, full pieces of 16384 bring the count to 49152 on the third, which fails;
    // exactly 40000 would pass.
    if (skipped > connection.limits.max_drain) {
      co_return fail(BodyErrc::too_large, "unread request body is too large to skip");
    }
  }
  co_return Result<void, BodyErrc>{};
}

asio::awaitable<Result<std::optional<std::string>, BodyErrc>> ConnectionBody::next() {
  // The parser cannot resume after a failure, so later calls repeat the first fault's kind without
  // touching the connection.
  if (fault_) co_return fail(*fault_, "request body failed before");
  if (parser_.is_done()) co_return std::optional<std::string>{};
  if (expects_continue_) {
    // Cleared before the send, so the interim reply goes out at most once, and only when a handler
    // really asks for the body.
    expects_continue_ = false;
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    const std::array<asio::const_buffer, 1> wire{asio::buffer(kContinue)};
    if (auto ec = co_await send_all(connection_.socket(), wire,
                                    connection_.limits.send_idle_timeout)) {
      // Even a timeout counts as io here: the client stopped taking bytes, so fault_status offers
      // no answer to send.
      fault_ = BodyErrc::io;
      co_return fail(BodyErrc::io, ec.message());
    }
  }
  std::string chunk(kChunkSize, '\0');
  auto got = co_await read_body(connection_, parser_, chunk);
  if (!got) {
    fault_ = got.error().kind;
    co_return std::unexpected(std::move(got).error());
  }
  // The body can end without yielding another byte, as when only the last chunk's framing was
  // left; that is the end, not an empty chunk.
  if (*got == 0) co_return std::optional<std::string>{};
  chunk.resize(*got);
  co_return std::optional<std::string>{std::move(chunk)};
}

std::optional<Status> fault_status(BodyErrc fault) {
  switch (fault) {
    case BodyErrc::stalled: return Status::request_timeout;
    case BodyErrc::malformed: return Status::bad_request;
    // ConnectionBody records only stalled, malformed and io, so too_large and aborted come from
    // other sources and get no status here.
    case BodyErrc::too_large:
    case BodyErrc::io:
    case BodyErrc::aborted: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace platform::http
