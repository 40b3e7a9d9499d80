#include "velto/src/layers/compression.hpp"

#include <charconv>

#include "platform/http/content_coding.hpp"
#include "platform/text/trim.hpp"

namespace velto {

namespace http = platform::http;

namespace {

constexpr std::uint64_t kMinimumSize = 32;

// The content type as visible text; anything else counts as absent.
std::string_view visible_content_type(const http::Response& res) {
  const auto value = res.header(http::Field::content_type);
  if (!value) return {};
  return platform::text::is_visible_ascii_or_tab(*value) ? *value : std::string_view();
}

// The body's size when it can be told: from the body itself, else from a
// parsable "content-length".
std::optional<std::uint64_t> known_size(const http::Response& res) {
  if (auto length = res.body_length()) return length;
  const auto header = res.header(http::Field::content_length);
  if (!header) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(header->data(), header->data() + header->size(), value);
  if (ec != std::errc() || end != header->data() + header->size()) return std::nullopt;
  return value;
}

bool excluded_type(std::string_view type) {
  if (type.starts_with("application/grpc")) return true;
  if (type.starts_with("image/") && type != "image/svg+xml") return true;
  return type.starts_with("text/event-stream") || type.starts_with("video/") ||
         type.starts_with("audio/");
}

}  // namespace

bool compressible(const http::Response& res) {
  if (res.header(http::Field::content_encoding) || res.header(http::Field::content_range)) {
    return false;
  }
  if (auto size = known_size(res); size && *size < kMinimumSize) return false;
  if (excluded_type(visible_content_type(res))) return false;
  return res.status() != http::Status::partial_content;
}

http::Handler compression_layer(http::Handler inner) {
  return [inner = std::move(inner)](http::Request req) -> boost::asio::awaitable<http::Response> {
    // Chosen before the request, and the header text with it, moves inward:
    // what is kept is the coding, not a copy of the header.
    std::optional<http::Coding> coding;
    if (auto value = req.header(http::Field::accept_encoding)) coding = http::choose_coding(*value);
    auto res = co_await inner(std::move(req));
    if (!coding || !compressible(res)) co_return res;
    res.body = http::StreamBody{http::encode_source(http::into_source(std::move(res.body)), *coding),
                                std::nullopt};
    res.head.erase(http::Field::content_length);
    res.set(http::Field::content_encoding, http::coding_name(*coding));
    res.head.insert(http::Field::vary, "accept-encoding");
    co_return res;
  };
}

}  // namespace velto
