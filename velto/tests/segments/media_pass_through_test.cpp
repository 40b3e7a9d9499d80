/*
 * Sends client requests through the delivery fixture to a fake origin and compares both sides: the
 * reply the client gets and the requests the origin recorded. Routes are set up before serve is
 * called, and the origin's journal and counts are read after it. Where the origin's body is the
 * disguised one, the client must see positions and lengths of the media alone, while positions
 * asked of the origin lie 252 bytes higher. Other cases cover headers that must not travel on and
 * an origin failure that must reach the client as it is.
 */
#include "velto/src/segments/media_pass_through.hpp"

#include <gtest/gtest.h>

#include "velto/src/segments/byte_range.hpp"
#include "velto/tests/segments/delivery_fixture.hpp"

namespace {

using namespace delivery_test;

// A resource hidden behind a 252-byte block: 10,000 media bytes after it.
const std::string kMedia = ts_body(10'000);
// 10,252 bytes in all: media byte n sits at position n + 252 of the origin's body, and a length
// announced by the origin is 252 too large for the client.
const std::string kDisguised = std::string(252, 'z') + kMedia;

// An origin that answers Range requests with 206, as most do.
nalvo::testing::Reply ranged(const nalvo::testing::Recorded& request, const std::string& body) {
  nalvo::testing::Reply reply;
  reply.headers = {{"etag", "\"v1\""}, {"content-type", "application/octet-stream"}};
  auto range = request.header("range");
  // A missing header and a range that does not parse both leave this empty, and the whole body is
  // then sent without a content-range.
  auto parsed = range ? velto::segments::parse_byte_range(*range, body.size()) : std::nullopt;
  if (!parsed) {
    reply.body = body;
    return reply;
  }
  reply.status = 206;
  // The end of a range is inclusive, hence the + 1: 252-351 gives 351 - 252 + 1 = 100 bytes.
  reply.body = body.substr(parsed->start, parsed->end - parsed->start + 1);
  reply.headers.push_back({"content-range", velto::segments::content_range_value(*parsed, body.size())});
  return reply;
}

std::vector<std::string> ranges_sent(const nalvo::testing::FakeService& origin) {
  std::vector<std::string> out;
  // A request without a range is listed as "-", so it still takes its place in the expected order.
  for (const auto& r : origin.journal()) out.push_back(r.header("range").value_or("-"));
  return out;
}

TEST(MediaPassThrough, AClientRangeIsShiftedPastTheBlock) {
  // The client's reply must be the same in both rounds: when the origin ignores ranges and sends
  // the full body, the requested part has to be cut out of it on this side.
  for (bool origin_honours_ranges : {true, false}) {
    SCOPED_TRACE(origin_honours_ranges);
    Fixture f;
    if (origin_honours_ranges) {
      f.origin.route("GET", "/p/s.ts").handle([](const auto& r) { return ranged(r, kDisguised); });
    } else {
      f.origin.route("GET", "/p/s.ts").reply(200, kDisguised).header("etag", "\"v1\"");
    }
    auto served = f.serve(url("/p/s.ts"), request(http::Verb::get, {{"range", "bytes=0-99"}}));
    ASSERT_TRUE(served.reply);
    EXPECT_EQ(served.status(), 206);
    EXPECT_EQ(served.header("content-range"), "bytes 0-99/10000");
    EXPECT_EQ(served.header("content-length"), "100");
    EXPECT_EQ(served.header("content-type"), "video/mp2t");
    // The origin sends an etag in both rounds, but it belongs to the body with the block in front
    // and must not label the media without it.
    EXPECT_EQ(served.header("etag"), "<none>");
    EXPECT_EQ(served.header("x-cache"), "BYPASS");
    EXPECT_EQ(served.body.bytes, kMedia.substr(0, 100));
    if (origin_honours_ranges) {
      // The first request is the probe of the opening 441 bytes. The second is the client's range
      // moved by the block: 0 + 252 = 252 and 99 + 252 = 351.
      EXPECT_EQ(ranges_sent(f.origin), (std::vector<std::string>{"bytes=0-440", "bytes=252-351"}));
    }
  }
}

TEST(MediaPassThrough, ARangePastTheMediaIsRefusedWithoutAMainRequest) {
  Fixture f;
  f.origin.route("GET", "/p/s.ts").handle([](const auto& r) { return ranged(r, kDisguised); });
  // The media's last position is 9999, so 10000 is the first one that cannot be served. With the
  // block still counted it would look valid, since the origin's body has 10,252 bytes.
  auto served = f.serve(url("/p/s.ts"), request(http::Verb::get, {{"range", "bytes=10000-"}}));
  EXPECT_EQ(served.status(), 416);
  EXPECT_EQ(served.header("content-range"), "bytes */10000");
  // This one request is the probe, which already tells the full length: 10,252 - 252 = 10,000.
  EXPECT_EQ(f.origin.count("GET", "/p/s.ts"), 1u);
}

// Without a known full length, the block still comes off the body, and the
// announced length must shrink with it.
TEST(MediaPassThrough, TheLengthOfAnUnprobedLengthShrinksWithTheBlock) {
  Fixture f;
  // The first answer is chunked and so announces no length; the one after it does, with 10,252
  // bytes.
  f.origin.route("GET", "/p/u.ts")
      .reply(200, kDisguised)
      .chunked()
      .then()
      .reply(200, kDisguised)
      .header("cache-control", "no-store");
  auto served = f.serve(url("/p/u.ts"), request(http::Verb::get, {{"cache-control", "no-cache"}}));
  ASSERT_TRUE(served.reply);
  EXPECT_EQ(served.status(), 200);
  // 10,252 announced less the 252 removed. Passing the origin's number on would leave the client
  // waiting for 252 bytes that do not come.
  EXPECT_EQ(served.header("content-length"), "10000");
  EXPECT_FALSE(served.body.error);
  EXPECT_EQ(served.body.bytes, kMedia);
}

TEST(MediaPassThrough, OnlyVisibleHeaderValuesAreForwarded) {
  Fixture f;
  f.origin.route("GET", "/p/f.ts").reply(200, ts_body(500));
  auto served = f.serve(url("/p/f.ts"),
                        request(http::Verb::get, {{"if-none-match", "\"ok\""},
                                                  {"if-none-match", "\"caf\xC3\xA9\""},
                                                  {"pragma", "no-cache\x7F"},
                                                  {"cookie", "secret=1"}}),
                        false);
  ASSERT_TRUE(served.reply);
  auto journal = f.origin.journal();
  ASSERT_EQ(journal.size(), 1u);
  std::vector<std::string> forwarded;
  for (const auto& [name, value] : journal[0].headers) {
    if (name == "if-none-match" || name == "pragma" || name == "cookie") forwarded.push_back(name + "=" + value);
  }
  EXPECT_EQ(forwarded, (std::vector<std::string>{"if-none-match=\"ok\""}));
  // Ranges and the block's size count plain bytes, which a compressed answer would not match.
  EXPECT_EQ(journal[0].header("accept-encoding"), "identity");
}

TEST(MediaPassThrough, HeadOnADisguisedSourceProbesWithGet) {
  Fixture f;
  f.origin.route("GET", "/p/s.ts").handle([](const auto& r) { return ranged(r, kDisguised); });
  // A HEAD answer has no body in which the block could be found, and its length still includes the
  // block: 10,252. The GET probe is what allows the 252 to be taken off.
  f.origin.route("HEAD", "/p/s.ts").reply(200).content_length(kDisguised.size());
  auto served = f.serve(url("/p/s.ts"), request(http::Verb::head));
  EXPECT_EQ(served.status(), 200);
  EXPECT_EQ(served.header("content-length"), "10000");
  EXPECT_EQ(served.header("content-type"), "video/mp2t");
  EXPECT_TRUE(served.body.bytes.empty());
  EXPECT_EQ(f.origin.count("GET", "/p/s.ts"), 1u);
  EXPECT_EQ(f.origin.count("HEAD", "/p/s.ts"), 1u);
}

TEST(MediaPassThrough, AProbeAnsweredWithAFailureIsPassedOn) {
  Fixture f;
  f.origin.route("GET", "/p/gone.ts").reply(404, "gone");
  // The range does not apply to an error: the client gets the 404 and its complete text, not a 206
  // or a 416.
  auto served = f.serve(url("/p/gone.ts"), request(http::Verb::get, {{"range", "bytes=0-9"}}));
  EXPECT_EQ(served.status(), 404);
  EXPECT_EQ(served.header("x-cache"), "<none>");
  EXPECT_EQ(served.body.bytes, "gone");
}

}  // namespace
