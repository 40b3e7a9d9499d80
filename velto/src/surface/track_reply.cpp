#include "velto/src/surface/track_reply.hpp"

#include "velto/src/resolve/resolve_source.hpp"
#include "platform/sync/waits.hpp"
#include "velto/src/segments/byte_range.hpp"
#include "velto/src/segments/serve_segment.hpp"
#include "velto/src/subtitles/webvtt.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <unistd.h>

#include <cerrno>

namespace velto::surface {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using namespace asio::experimental::awaitable_operators;

constexpr std::string_view kVttContentType = "text/vtt; charset=utf-8";

// What no longer describes the converted text, then what belongs to one hop
// of the upstream connection: the server frames the reply itself.
constexpr std::string_view kDroppedHeaders[] = {
    "content-length", "content-range", "content-encoding", "etag",    "last-modified",
    "transfer-encoding", "connection", "keep-alive",      "trailer", "upgrade",
};

Result<std::string> read_file_region(const http::FileBody& body) {
  std::string out(body.length, '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const auto offset = static_cast<off_t>(body.offset + done);
    const ssize_t n = ::pread(body.file->fd(), out.data() + done, out.size() - done, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(StreamErrorKind::Upstream);
    done += static_cast<std::size_t>(n);
  }
  return out;
}

asio::awaitable<Result<std::string>> read_stream(http::StreamBody body, std::size_t limit) {
  if (body.length && *body.length > limit) co_return std::unexpected(StreamErrorKind::TooLarge);
  auto read = co_await http::read_all(*body.source, limit);
  if (read) co_return std::move(*read);
  if (read.error().kind == http::BodyErrc::too_large) co_return std::unexpected(StreamErrorKind::TooLarge);
  co_return std::unexpected(StreamErrorKind::Upstream);
}

bool is_visible_or_tab(std::string_view value) {
  for (const unsigned char c : value) {
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

// The Range value to honour; none means the whole text: no Range, one that
// is not plain text, or an If-Range (the converted text has no validator).
std::optional<std::string_view> usable_range(const http::Request& request) {
  if (request.header(http::Field::if_range)) return std::nullopt;
  auto range = request.header(http::Field::range);
  if (!range || !is_visible_or_tab(*range)) return std::nullopt;
  return range;
}

}  // namespace

http::Response subtitle_reply(http::Response fetched, std::string text, const http::Request& client_request) {
  for (const std::string_view name : kDroppedHeaders) fetched.head.erase(name);
  fetched.set(http::Field::content_type, kVttContentType);
  fetched.set(http::Field::accept_ranges, "bytes");
  const std::uint64_t total = text.size();
  if (const auto value = usable_range(client_request)) {
    const auto range = segments::parse_byte_range(*value, total);
    if (!range) return segments::range_not_satisfiable(total);
    fetched.set_status(http::Status::partial_content);
    fetched.set(http::Field::content_range, segments::content_range_value(*range, total));
    text = text.substr(range->start, range->end - range->start + 1);
  }
  // The server writes "content-length" from the body and leaves the body out
  // of a HEAD answer.
  fetched.body = std::move(text);
  return fetched;
}

asio::awaitable<Result<std::string>> read_whole_body(http::Body body, std::size_t limit,
                                                     std::chrono::milliseconds timeout) {
  if (auto* text = std::get_if<std::string>(&body)) {
    if (text->size() > limit) co_return std::unexpected(StreamErrorKind::TooLarge);
    co_return std::move(*text);
  }
  if (auto* bytes = std::get_if<http::StaticBody>(&body)) {
    if (bytes->bytes.size() > limit) co_return std::unexpected(StreamErrorKind::TooLarge);
    co_return std::string(reinterpret_cast<const char*>(bytes->bytes.data()), bytes->bytes.size());
  }
  if (auto* file = std::get_if<http::FileBody>(&body)) {
    if (file->length > limit) co_return std::unexpected(StreamErrorKind::TooLarge);
    co_return read_file_region(*file);
  }
  auto raced = co_await (read_stream(std::get<http::StreamBody>(std::move(body)), limit) || platform::sync::sleep_for(timeout));
  if (raced.index() == 1) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return std::get<0>(std::move(raced));
}

asio::awaitable<Result<platform::http::Response>> serve_track(ResolutionHandle resolution, const StreamQuery& query,
                                                              const http::Request& client_request, TrackLimits limits) {
  const auto& track = query.track;
  if (!track || !*track) co_return std::unexpected(StreamErrorKind::Invalid);
  const auto& generation = query.source_generation;
  if (!generation) co_return std::unexpected(generation.error());

  NALVO_CO_TRY(found, co_await resolve_source(resolution, query.request));
  const SharedSource source = std::move(found);
  if (*generation && **generation != source->generation) co_return std::unexpected(StreamErrorKind::Stale);
  if (**track >= source->tracks.size()) co_return std::unexpected(StreamErrorKind::Invalid);

  // The client's method, range and conditions stay here: upstream sees one
  // plain GET, whose answer is cached for every later range.
  http::Request fetch;
  fetch.head.method(http::Verb::get);
  fetch.body = http::empty_source();
  NALVO_CO_TRY(fetched, co_await serve_segment(segment_context_of(resolution), source->tracks[**track].src, kSubtitleAccept, fetch,
                                               source->provider, /*strip_prefix=*/false));
  if (fetched.status() != http::Status::ok) co_return std::move(fetched);

  NALVO_CO_TRY(body, co_await read_whole_body(std::move(fetched.body), limits.body_limit, limits.read_timeout));
  auto vtt = subtitles::convert_subtitles_to_webvtt(body);
  if (!vtt) co_return std::unexpected(StreamErrorKind::Upstream);
  co_return subtitle_reply(std::move(fetched), std::move(*vtt), client_request);
}

}  // namespace velto::surface
