// What an image host can answer instead of a cover, and what the route makes
// of it: its status and text, nothing in memory, nothing on disk, and a fresh
// try next time.
#include <gtest/gtest.h>

#include <functional>

#include "velto/tests/cover/cover_fixture.hpp"

namespace cover_test {
namespace {

using http::testing::body_of;
using http::testing::has_header;
using http::testing::status_line;
using nalvo::testing::ReplyScript;

// 5 x 1024 x 1024 bytes, the largest body the route accepts. The limit is inclusive: kLimit passes
// and kLimit + 1 is refused.
constexpr std::uint64_t kLimit = 5'242'880;

// One bad answer from the image host and the reply expected for it. The status leaves out the
// protocol version, and the text is the complete body.
struct Case {
  std::string name;
  std::function<void(ReplyScript)> script;
  std::string status;
  std::string text;
};

// An error status from the host, such as 404 or 503, is passed on. An answer that claims success
// but is no usable cover becomes a 502. The size rows come in pairs because a chunked body
// announces no length, so its excess shows only while it is being read.
std::vector<Case> failure_cases() {
  return {
      {"not found", [](ReplyScript r) { r.reply(404, "<html>gone</html>").header("Content-Type", "text/html"); },
       "404 Not Found", "cover request failed"},
      {"unavailable", [](ReplyScript r) { r.reply(503).header("Retry-After", "1"); }, "503 Service Unavailable",
       "cover request failed"},
      {"html page",
       [](ReplyScript r) { r.reply(200, "<!doctype html><p>login</p>").header("Content-Type", "text/html"); },
       "502 Bad Gateway", "upstream did not return a cover image"},
      {"svg", [](ReplyScript r) { r.reply(200, "<svg/>").header("Content-Type", "image/svg+xml"); },
       "502 Bad Gateway", "upstream did not return a cover image"},
      {"upper-case type", [](ReplyScript r) { r.reply(200, "x").header("Content-Type", "IMAGE/JPEG"); },
       "502 Bad Gateway", "upstream did not return a cover image"},
      {"no type", [](ReplyScript r) { r.reply(200, "x"); }, "502 Bad Gateway",
       "upstream did not return a cover image"},
      {"empty", [](ReplyScript r) { r.reply(200, "").header("Content-Type", "image/jpeg"); }, "502 Bad Gateway",
       "cover response was empty"},
      {"partial content",
       [](ReplyScript r) {
         // Three bytes out of 900: storing them would keep a fragment as if it were the whole
         // cover.
         r.reply(206, "abc").header("Content-Type", "image/jpeg").header("Content-Range", "bytes 0-2/900");
       },
       "502 Bad Gateway", "cover request failed"},
      {"range on a 200",
       [](ReplyScript r) {
         // The range spans the whole three-byte body, yet its presence on a 200 is enough for a
         // refusal.
         r.reply(200, "abc").header("Content-Type", "image/jpeg").header("Content-Range", "bytes 0-2/3");
       },
       "502 Bad Gateway", "cover request failed"},
      {"30 MB announced",
       [](ReplyScript r) { r.reply(200).header("Content-Type", "image/jpeg").generated(30 << 20); },
       "502 Bad Gateway", "cover is too large"},
      {"30 MB chunked",
       [](ReplyScript r) { r.reply(200).header("Content-Type", "image/jpeg").generated(30 << 20).chunked(); },
       "502 Bad Gateway", "cover is too large"},
      {"one byte over, announced",
       [](ReplyScript r) { r.reply(200).header("Content-Type", "image/png").generated(kLimit + 1); },
       "502 Bad Gateway", "cover is too large"},
      {"one byte over, chunked",
       [](ReplyScript r) { r.reply(200).header("Content-Type", "image/png").generated(kLimit + 1).chunked(); },
       "502 Bad Gateway", "cover is too large"},
      {"cut off mid-body",
       [](ReplyScript r) { r.reply(200).header("Content-Type", "image/jpeg").generated(100'000).close_after(1000); },
       "502 Bad Gateway", "cover request failed"},
      {"redirect to a private address",
       [](ReplyScript r) { r.redirect(302, "https://10.1.2.3/t/p/a.jpg"); }, "502 Bad Gateway",
       "cover request failed"},
      {"redirect to a name of a private address",
       [](ReplyScript r) { r.redirect(302, "https://intranet.fake-tmdb.net/a.jpg"); }, "502 Bad Gateway",
       "cover request failed"},
      {"redirect to a privileged port",
       [](ReplyScript r) { r.redirect(301, "https://image.fake-tmdb.net:25/a.jpg"); }, "502 Bad Gateway",
       "cover request failed"},
  };
}

TEST(CoverFailures, EachGetsItsReplyAndNothingIsStored) {
  Fixture f;
  // Gives the redirect's host name a private address, so that row tests the address behind a name
  // and not a name that fails to resolve.
  f.net.network.map("intranet.fake-tmdb.net", {boost::asio::ip::make_address("192.168.1.20")});
  const auto cases = failure_cases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // A path for each row keeps the host's request counts apart.
    const std::string path = "/fail/" + std::to_string(i) + ".jpg";
    SCOPED_TRACE(c.name);
    c.script(f.images.route("GET", path));
    const std::string url = image_url(path);
    auto reply = f.get(url);
    EXPECT_EQ(status_line(reply), "HTTP/1.1 " + c.status);
    EXPECT_EQ(body_of(reply), c.text);
    EXPECT_TRUE(has_header(reply, "content-type: text/plain; charset=utf-8"));
    // Failures carry no cache mark, while covers report MISS, HIT or DISK.
    EXPECT_EQ(header_value(reply, "x-cache"), "<none>");
    EXPECT_FALSE(f.in_memory(url));
    // Nothing kept: the next try asks the host again.
    f.get(url);
    // One fetch for each of the two requests; a remembered failure would leave the count at 1.
    EXPECT_EQ(f.images.count("GET", path), 2u);
  }
  // Lets pending disk work finish first, since a folder checked too early could be empty only
  // because a write was still on its way.
  f.drain_pool();
  EXPECT_TRUE(f.files().empty());
}

TEST(CoverFailures, TheLimitItselfIsAcceptedWithOrWithoutALength) {
  Fixture f;
  f.images.route("GET", "/exact.png").reply(200).header("Content-Type", "image/png").generated(kLimit);
  f.images.route("GET", "/exact-chunked.png")
      .reply(200)
      .header("Content-Type", "image/png")
      .generated(kLimit)
      .chunked();
  for (const char* path : {"/exact.png", "/exact-chunked.png"}) {
    auto reply = f.get(image_url(path));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << path;
    // The length is sent even when the host gave none, as in the chunked case.
    EXPECT_EQ(header_value(reply, "content-length"), std::to_string(kLimit)) << path;
    EXPECT_EQ(body_of(reply).size(), kLimit) << path;
  }
}

TEST(CoverFailures, AFailedTryIsFollowedByAFreshFetchThatIsKept) {
  Fixture f;
  // The host answers the first request with 502 and the second with the image, so the second try
  // can succeed only by asking again.
  f.images.route("GET", "/flaky.jpg")
      .reply(502)
      .then()
      .reply(200, png_bytes())
      .header("Content-Type", "image/jpeg");
  const std::string url = image_url("/flaky.jpg");
  EXPECT_EQ(status_line(f.get(url)), "HTTP/1.1 502 Bad Gateway");
  // The retry number goes on the route's own address, not on the image address inside it.
  auto retry = f.send("GET", cover_path(url, "?image-retry=1"));
  EXPECT_EQ(header_value(retry, "x-cache"), "MISS");
  // A different retry number still finds the copy stored by the try before, so the number plays no
  // part in the cache key.
  EXPECT_EQ(header_value(f.send("GET", cover_path(url, "?image-retry=2")), "x-cache"), "HIT");
}

}  // namespace
}  // namespace cover_test
