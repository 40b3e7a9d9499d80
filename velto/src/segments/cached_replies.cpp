#include "velto/src/segments/cached_replies.hpp"

#include <unistd.h>

#include <string>

#include "velto/src/segments/byte_range.hpp"
#include "velto/src/segments/fill_bodies.hpp"
#include "velto/src/segments/media_signature.hpp"

namespace velto::segments {
namespace {

namespace http = platform::http;

// The client's Range value, when it is one a cache may answer: visible ASCII
// and tabs only. Any other value is ignored and the whole body is sent.
std::optional<std::string_view> usable_range(const RequestHeaders& headers) {
  auto it = headers.find("range");
  if (it == headers.end()) return std::nullopt;
  const std::string_view value(it->value().data(), it->value().size());
  if (!is_readable_value(value)) return std::nullopt;
  return value;
}

http::Response unsatisfiable(std::uint64_t total, CacheStatus status) {
  auto reply = range_not_satisfiable(total);
  reply.head.set("accept-ranges", "bytes");
  reply.head.set("X-Cache", cache_status_text(status));
  return reply;
}

http::Status status_or_ok(std::uint16_t stored) {
  return stored >= 100 && stored <= 999 ? static_cast<http::Status>(stored) : http::Status::ok;
}

// The bytes of `body` from `range`, kept alive by the entry.
http::StaticBody shared_slice(const SharedReply& entry, std::uint64_t start, std::uint64_t count) {
  const auto* bytes = reinterpret_cast<const std::byte*>(entry->body.data());
  return http::StaticBody{std::span<const std::byte>(bytes + start, count), entry};
}

}  // namespace

void age_header_value(HeaderMap& headers, SystemTime now) {
  if (auto age = current_age(headers, now)) headers.set("age", std::to_string(age->seconds));
}

void put_headers(http::Response& reply, const HeaderMap& headers) {
  for (const auto& field : headers.fields()) reply.head.insert(field.name, field.value);
}

http::Response respond_from_memory(const SharedReply& entry, const ClientRequest& request, CacheStatus status,
                                   StreamStats& stats, SystemTime now) {
  HeaderMap headers = entry->headers;
  age_header_value(headers, now);
  headers.set("content-type", media_content_type(entry->body, entry->headers.get("content-type")));
  headers.set("X-Cache", std::string(cache_status_text(status)));
  headers.set("accept-ranges", "bytes");

  const std::uint64_t total = entry->body.size();
  http::Response reply;
  reply.head.result(status_or_ok(entry->status));
  std::uint64_t start = 0;
  std::uint64_t count = total;
  if (reply.head.result() == http::Status::ok) {
    if (auto value = usable_range(request.headers)) {
      stats.range_requests.add();
      auto range = parse_byte_range(*value, total);
      if (!range) return unsatisfiable(total, status);
      reply.head.result(http::Status::partial_content);
      headers.set("content-range", content_range_value(*range, total));
      start = range->start;
      count = range->end - range->start + 1;
    }
  }
  headers.set("content-length", std::to_string(count));
  put_headers(reply, headers);
  if (request.method == http::Verb::head) {
    reply.body = std::string();
    return reply;
  }
  stats.bytes_served.add(count);
  reply.body = shared_slice(entry, start, count);
  return reply;
}

Result<http::Response> respond_from_disk(DiskCacheEntry entry, const ClientRequest& request, CacheStatus status,
                                         StreamStats& stats, SystemTime now) {
  HeaderMap headers = std::move(entry.headers);
  age_header_value(headers, now);
  headers.set("X-Cache", std::string(cache_status_text(status)));
  headers.set("accept-ranges", "bytes");
  headers.remove("content-range");

  http::Response reply;
  reply.head.result(status_or_ok(entry.status));
  const std::uint64_t total = entry.body_length;
  ByteRange range{0, total == 0 ? 0 : total - 1};
  if (reply.head.result() == http::Status::ok) {
    if (auto value = usable_range(request.headers)) {
      stats.range_requests.add();
      auto asked = parse_byte_range(*value, total);
      if (!asked) return unsatisfiable(total, status);  // the entry's file closes with it
      range = *asked;
      reply.head.result(http::Status::partial_content);
      headers.set("content-range", content_range_value(range, total));
    }
  }
  const std::uint64_t count = total == 0 ? 0 : range.end - range.start + 1;
  headers.set("content-length", std::to_string(count));
  put_headers(reply, headers);
  if (request.method == http::Verb::head || count == 0) {
    reply.body = std::string();
    return reply;
  }
  const int fd = entry.file.release();
  if (fd < 0) return std::unexpected(StreamErrorKind::Upstream);
  reply.body = http::FileBody{std::make_shared<const http::FileHandle>(fd), entry.header_length + range.start, count};
  return reply;
}

std::optional<http::Response> join_live_fill(SegmentFill& fill, StreamStats& stats) {
  auto live = fill.live();
  if (!live) return std::nullopt;
  auto reader = live->try_join();
  if (!reader) return std::nullopt;
  http::Response reply;
  reply.head.result(http::Status::ok);
  HeaderMap headers = live->headers;
  headers.set("X-Cache", std::string(cache_status_text(CacheStatus::Coalesced)));
  headers.set("accept-ranges", "bytes");
  put_headers(reply, headers);
  reply.body = http::StreamBody{std::make_shared<LiveBody>(std::move(*reader), live->expected, stats), std::nullopt};
  return reply;
}

}  // namespace velto::segments
