/*
 * Answers a media request from the upstream with one main request, preceded by a small ranged
 * probe when the source may put a block in front of its media. The probe gives the block's length
 * and, where known, the total size; from then on a client offset plus the prefix is the upstream
 * offset. One capacity permit is taken before either request and moves into the streamed reply.
 * When no block is found, the client's range and the upstream's status pass through as they are.
 */
#include "velto/src/segments/media_pass_through.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velto/src/segments/byte_range.hpp"
#include "velto/src/segments/media_reply.hpp"
#include "velto/src/segments/media_signature.hpp"
#include "velto/src/segments/segment_download.hpp"

namespace velto::segments {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
namespace client = platform::client;
using namespace asio::experimental::awaitable_operators;

// The client request's header values forwarded upstream, in this order.
constexpr std::string_view kForwarded[] = {"cache-control",     "pragma",   "if-none-match",
                                           "if-modified-since", "if-match", "if-unmodified-since"};

// The first value of `name`, when there is one.
std::optional<std::string_view> first_value(const RequestHeaders& headers, std::string_view name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// A client's value goes into an upstream request only as visible ASCII or
// tabs: anything else could end the header line and start another.
void forward(client::Headers& out, std::string_view name, std::string_view value) {
  if (is_readable_value(value)) out.add(std::string(name), std::string(value));
}

client::Headers base_headers(const SegmentContext& context, const PassThroughRequest& request) {
  client::Headers headers;
  headers.add("accept", std::string(request.accept));
  for (auto& [name, value] : context.profiles().provider_header_profile(request.provider)) headers.add(name, value);
  // Asks for an unencoded body, since the signature tests, the cut and the range arithmetic all
  // count plain media bytes.
  headers.add("accept-encoding", "identity");
  return headers;
}

asio::awaitable<Result<client::Response>> send(const SegmentContext& context, std::string method,
                                               std::string_view url, client::Headers headers) {
  // Each call of the recipe copies the method, address and headers into a new request, so it can
  // be called again. Its references point into this frame, which lives on because the send is
  // awaited here.
  upstream::RequestRecipe recipe = [&]() -> std::optional<client::Request> {
    return client::Request(method, std::string(url), headers);
  };
  co_return co_await upstream::send_upstream(context.access(), std::move(recipe),
                                             {context.delivery.timings.request_limit});
}

// The defaults also stand for a request that was not probed: with a prefix of 0, nothing is cut or
// shifted later.
struct ProbeFacts {
  std::optional<std::uint64_t> total;
  std::uint64_t prefix = 0;
  std::string media_type;
};

// The first kMediaProbeBytes of the body, or none when a chunk is late or the
// read fails.
asio::awaitable<std::optional<std::string>> read_probe(client::Body& body,
                                                       std::chrono::steady_clock::duration chunk_wait) {
  std::string bytes;
  while (bytes.size() < kMediaProbeBytes) {
    auto got = co_await body.next_within(chunk_wait);
    if (!got) co_return std::nullopt;
    auto& piece = *got;
    // The end of the body is not a failure: a resource shorter than the probe is judged by the
    // bytes it has.
    if (!piece) break;
    // An upstream may ignore the range and send more, so the piece is cut to fit: with 400 bytes
    // held, a piece of 100 adds 41.
    bytes.append(piece->substr(0, kMediaProbeBytes - bytes.size()));
  }
  co_return bytes;
}

std::uint16_t status_of(const client::Response& response) { return static_cast<std::uint16_t>(response.status); }
bool is_success(int status) { return status >= 200 && status <= 299; }

// "content-length" of a body whose first `prefix` bytes are cut while its
// full length is unknown: the upstream's value less the block, or none.
void shorten_length(HeaderMap& headers, std::uint64_t prefix) {
  auto value = headers.get("content-length");
  auto length = value ? parse_unsigned_decimal(*value) : std::nullopt;
  // A length of 1000 with a prefix of 252 becomes 748. A length below the prefix would wrap around
  // in the subtraction, so the header is removed instead.
  if (length && *length >= prefix) {
    headers.set("content-length", std::to_string(*length - prefix));
  } else {
    headers.remove("content-length");
  }
}

// What the origin said about a body it sends through us, with its type held
// to the media types a browser never runs as a page.
HeaderMap passed_headers(const HeaderMap& upstream) {
  HeaderMap headers = retain_stored_headers(upstream);
  // Set even when the upstream sent no type, so the reply always names one.
  headers.set("content-type", servable_media_type(upstream.get("content-type")));
  return headers;
}

// A reply with an empty body, whose headers may still tell the length a GET would have.
http::Response head_reply(std::uint16_t status, const HeaderMap& headers) {
  http::Response reply;
  reply.head.result(static_cast<http::Status>(status));
  for (const auto& field : headers.fields()) reply.head.insert(field.name, field.value);
  reply.body = std::string();
  return reply;
}

}  // namespace

// The request is copied into the coroutine, but its address, accept value and headers are only
// referred to, so the caller must keep them alive until this finishes. No free slot in time gives
// Busy; an unusable probe or a mismatched range gives Upstream.
asio::awaitable<Result<http::Response>> pass_through_media(const SegmentContext& context,
                                                           PassThroughRequest request) {
  const auto& timings = context.delivery.timings;
  const auto client_range = first_value(request.headers, "range");
  if (client_range) context.stats.range_requests.add();

  auto permit = co_await drevin::acquire_capacity(context.limiter, timings.capacity_wait);
  if (!permit) co_return std::unexpected(StreamErrorKind::Busy);

  ProbeFacts facts;
  if (request.strip_prefix) {
    auto headers = base_headers(context, request);
    headers.add("range", "bytes=0-" + std::to_string(kMediaProbeBytes - 1));
    NALVO_CO_TRY(probe, co_await send(context, "GET", request.url, std::move(headers)));
    // An unsuccessful probe answer becomes the reply itself, status and body, and no main request
    // follows.
    if (!is_success(probe.status)) {
      const auto status = status_of(probe);
      co_return build_media_response(std::make_unique<ClientUpstreamBody>(std::move(probe.body)), std::move(permit),
                                     status, passed_headers(probe.headers), {.chunk_wait = timings.chunk_wait});
    }
    // A partial answer must start at byte 0, or the block would be looked for in the wrong place;
    // its Content-Range gives the total. Any other success is taken as the whole body, whose size
    // may be unknown.
    if (probe.status == 206) {
      auto range = parse_upstream_content_range(probe.headers);
      if (!range || std::get<0>(*range) != 0) co_return std::unexpected(StreamErrorKind::Upstream);
      facts.total = std::get<2>(*range);
    } else {
      facts.total = probe.body.exact_size();
    }
    auto bytes = co_await read_probe(probe.body, timings.chunk_wait);
    if (!bytes) co_return std::unexpected(StreamErrorKind::Upstream);
    facts.prefix = media_prefix_len(*bytes);
    // The type is read from the bytes behind the block. The prefix is 252 only when more bytes
    // than that were read, so the cut stays inside the string.
    facts.media_type =
        media_content_type(std::string_view(*bytes).substr(facts.prefix), probe.headers.get("content-type"));
  }
  const std::uint64_t prefix = facts.prefix;
  std::optional<std::uint64_t> visible;
  // The media size the client sees: a total of 1000 behind a block of 252 gives 748. It stays
  // empty when the total is unknown or smaller than the block.
  if (facts.total && *facts.total >= prefix) visible = *facts.total - prefix;

  const bool head = request.method == http::Verb::head;
  std::optional<ByteRange> range;
  // The range is worked out here only when a block must be cut and the media size is known. With a
  // block, a range that comes with If-Range is not applied and the whole media is sent: such
  // replies carry no validator it could match.
  if (prefix != 0 && !head && !first_value(request.headers, "if-range") && client_range &&
      is_readable_value(*client_range) && visible) {
    range = parse_byte_range(*client_range, *visible);
    if (!range) co_return range_not_satisfiable(*visible);
  }

  auto headers = base_headers(context, request);
  for (std::string_view name : kForwarded) {
    auto [first, last] = request.headers.equal_range(name);
    for (auto it = first; it != last; ++it)
      forward(headers, name, std::string_view(it->value().data(), it->value().size()));
  }
  if (range) {
    // Both ends move by the prefix: media bytes 0-99 behind a block of 252 are asked for as
    // 252-351.
    headers.add("range", "bytes=" + std::to_string(range->start + prefix) + "-" + std::to_string(range->end + prefix));
  } else if (prefix == 0 && !head) {
    // Without a block, client and upstream offsets agree, so the range goes on unparsed. With a
    // block and no usable range, none is sent and the whole body is fetched.
    if (client_range) forward(headers, "range", *client_range);
    if (auto if_range = first_value(request.headers, "if-range")) forward(headers, "if-range", *if_range);
  }
  NALVO_CO_TRY(main, co_await send(context, head ? "HEAD" : "GET", request.url, std::move(headers)));

  HeaderMap reply_headers = passed_headers(main.headers);
  reply_headers.set("x-cache", "BYPASS");
  std::uint16_t status = status_of(main);
  MediaReplyShape shape{.chunk_wait = timings.chunk_wait};
  if (is_success(main.status) && prefix != 0) {
    // The upstream's validators describe the body with its block, not the bytes sent here.
    reply_headers.remove("etag");
    reply_headers.remove("last-modified");
    reply_headers.set("content-type", facts.media_type);
    if (range) {
      if (main.status == 206) {
        auto upstream_range = parse_upstream_content_range(main.headers);
        // The partial answer must be exactly the range asked for, with the total the probe saw; a
        // resource that changed size between the two requests is refused. A range exists only when
        // the total is known, so reading it here is valid.
        if (!upstream_range ||
            *upstream_range != std::tuple{range->start + prefix, range->end + prefix, *facts.total}) {
          co_return std::unexpected(StreamErrorKind::Upstream);
        }
      } else {
        // The upstream ignored the range and sent everything, so the body drops the front itself:
        // media offset 100 behind a block of 252 skips 352 bytes.
        shape.skip = prefix + range->start;
      }
      // Both ends are inclusive, so 0-99 is 100 bytes. The reply is 206 even when the upstream
      // answered 200.
      const std::uint64_t count = range->end - range->start + 1;
      reply_headers.set("content-range", content_range_value(*range, *visible));
      reply_headers.set("content-length", std::to_string(count));
      status = 206;
      shape.exact = count;
    } else {
      shape.skip = prefix;
      if (visible) {
        reply_headers.set("content-length", std::to_string(*visible));
      } else {
        shorten_length(reply_headers, prefix);
      }
    }
  } else if (auto length = main.headers.get("content-length")) {
    // Nothing is cut on this path, so the upstream's own length still holds.
    reply_headers.set("content-length", std::string(*length));
  }
  // The upstream answer and the permit are not handed on for HEAD, so both are released when this
  // returns.
  if (head) co_return head_reply(status, reply_headers);
  co_return build_media_response(std::make_unique<ClientUpstreamBody>(std::move(main.body)), std::move(permit), status,
                                 reply_headers, shape);
}

}  // namespace velto::segments
