/*
 * Checks the reply that playlist_response builds around a playlist text: status, body, headers and
 * reported length. The text must come through byte for byte, and an empty one still makes a normal
 * reply.
 */
#include "velto/src/surface/playlist_reply.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace velto {
namespace {

namespace http = platform::http;

// Counts every field of that name, since a lookup of a single value would not show a header that
// was sent twice.
std::size_t count_fields(const http::Response& reply, http::Field field) {
  auto [first, last] = reply.head.equal_range(field);
  return static_cast<std::size_t>(std::distance(first, last));
}

TEST(PlaylistReply, IsTheTextWithThePlaylistHeaders) {
  // The last character is two bytes in UTF-8, so a length counted in characters would come out one
  // short.
  const std::string text = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n/stream/anikoto/variant?x=\xC3\xA9\n";
  const http::Response reply = playlist_response(text);
  EXPECT_EQ(reply.status(), http::Status::ok);
  EXPECT_EQ(std::get<std::string>(reply.body), text);
  EXPECT_EQ(count_fields(reply, http::Field::content_type), 1u);
  EXPECT_EQ(reply.header(http::Field::content_type), "application/vnd.apple.mpegurl");
  EXPECT_EQ(count_fields(reply, http::Field::cache_control), 1u);
  EXPECT_EQ(reply.header("Cache-Control"), "private, no-cache, no-transform");
  EXPECT_EQ(reply.body_length(), text.size());
}

TEST(PlaylistReply, AnEmptyTextIsAnEmptyBody) {
  const http::Response reply = playlist_response("");
  EXPECT_EQ(reply.status(), http::Status::ok);
  EXPECT_EQ(std::get<std::string>(reply.body), "");
  EXPECT_EQ(reply.body_length(), 0u);
}

}  // namespace
}  // namespace velto
