/*
 * Wraps an upstream body as a reply body that the server pulls piece by piece through next(). Each
 * piece first loses what is left of the front cut and is then held to the exact count, so both
 * counters only fall. The upstream body and the capacity permit are released together, at the end,
 * on failure or with the object. The pass-through uses the Content-Range parser here to check
 * partial answers.
 */
#include "velto/src/segments/media_reply.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velto/src/errors/messages.hpp"

namespace velto::segments {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using namespace asio::experimental::awaitable_operators;

http::BodyError media_failure(std::string_view text) {
  return {http::BodyErrc::aborted, std::string(text) + std::string(MESSAGE_SUFFIX)};
}

class PassThroughBody final : public http::BodySource {
 public:
  PassThroughBody(std::unique_ptr<UpstreamBody> upstream, std::optional<drevin::CapacityPermit> permit,
                  MediaReplyShape shape)
      : upstream_(std::move(upstream)), permit_(std::move(permit)), shape_(shape),
        remaining_(shape.exact.value_or(0)) {}

  asio::awaitable<platform::Result<std::optional<std::string>, http::BodyErrc>> next() override {
    using Result = platform::Result<std::optional<std::string>, http::BodyErrc>;
    for (;;) {
      // After an end or a failure the upstream is gone, so a further call reports the end again.
      // When the exact count is reached, the rest of the upstream body is left unread.
      if (!upstream_ || (shape_.exact && remaining_ == 0)) {
        release();
        co_return Result{std::nullopt};
      }
      auto piece = co_await upstream_->next(shape_.chunk_wait);
      if (!piece) co_return fail(piece.error() == UpstreamFault::late ? "upstream media stalled" : "upstream media failed");
      if (!*piece) {
        // An upstream that ends inside the front cut or short of the exact count is a failure, not
        // a shorter body: with 252 to skip and only 200 received, 52 are still owed.
        if (shape_.skip > 0 || (shape_.exact && remaining_ > 0)) co_return fail("upstream media is incomplete");
        release();
        co_return Result{std::nullopt};
      }
      std::string bytes = std::move(**piece);
      // The cut may span pieces: with 252 to skip and pieces of 100 bytes, the first two vanish
      // and the third loses 52 and delivers 48.
      const std::size_t dropped = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), shape_.skip));
      shape_.skip -= dropped;
      bytes.erase(0, dropped);
      if (shape_.exact) {
        // Surplus bytes are cut off, which also keeps the subtraction below from wrapping around.
        if (bytes.size() > remaining_) bytes.resize(static_cast<std::size_t>(remaining_));
        remaining_ -= bytes.size();
      }
      // A piece that was dropped whole is not handed on as an empty one; the loop reads the next.
      if (!bytes.empty()) co_return Result{std::move(bytes)};
    }
  }

 private:
  std::unexpected<http::BodyError> fail(std::string_view text) {
    release();
    return std::unexpected(media_failure(text));
  }
  // The upstream answer and the slot go as soon as the body ends or fails.
  void release() {
    upstream_.reset();
    permit_.reset();
  }

  std::unique_ptr<UpstreamBody> upstream_;
  std::optional<drevin::CapacityPermit> permit_;
  MediaReplyShape shape_;
  // Bytes still owed to the client; it has meaning only when the shape sets an exact count.
  std::uint64_t remaining_;
};

}  // namespace

http::Response build_media_response(std::unique_ptr<UpstreamBody> upstream,
                                    std::optional<drevin::CapacityPermit> permit, std::uint16_t status,
                                    const HeaderMap& headers, MediaReplyShape shape) {
  http::Response reply;
  reply.head.result(static_cast<http::Status>(status));
  // Inserting adds a field beside others of the same name, so repeated headers survive.
  for (const auto& field : headers.fields()) reply.head.insert(field.name, field.value);
  reply.body = http::StreamBody{std::make_shared<PassThroughBody>(std::move(upstream), std::move(permit), shape),
                                std::nullopt};
  return reply;
}

std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> parse_upstream_content_range(
    const HeaderMap& headers) {
  auto value = headers.get("content-range");
  if (!value || !is_readable_value(*value) || !value->starts_with("bytes ")) return std::nullopt;
  const std::string_view rest = value->substr(6);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = rest.substr(0, slash);
  const auto dash = range.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto start = parse_unsigned_decimal(range.substr(0, dash));
  auto end = parse_unsigned_decimal(range.substr(dash + 1));
  auto total = parse_unsigned_decimal(rest.substr(slash + 1));
  // The end is inclusive and must lie below the total: "bytes 252-351/1000" gives (252, 351,
  // 1000), while an end of 1000 is refused. A total of "*" is no number and fails here too.
  if (!start || !end || !total || *end < *start || *end >= *total) return std::nullopt;
  return std::tuple{*start, *end, *total};
}

}  // namespace velto::segments
