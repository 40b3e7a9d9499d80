/*
 * Runs the upstream body reader against a scripted service and checks which bodies come back whole
 * and which end in an error kind. A test scripts its routes first; Reader then fetches a path with
 * the media client and passes the response to read_upstream_body with a byte limit, so status,
 * size, coding and timing all meet in one call.
 */
#include "velto/tests/support/outbound_fixture.hpp"
#include "testing/content_coding.hpp"
#include "velto/src/upstream/body_reader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace {

using namespace outbound_test;
using namespace std::chrono_literals;
using nalvo::testing::FakeService;
using velto::StreamErrorKind;

struct Reader : Outbound {
  FakeService& cdn = network.serve({"cdn.fake-media.net"});

  std::expected<up::SharedBody, StreamErrorKind> read(const std::string& path, std::uint64_t limit,
                                                      up::BodyReaderConstants constants = {}) {
    auto response = get(media, "https://cdn.fake-media.net" + path);
    // A failed fetch throws, so it can't be mistaken for an error kind from the body reader.
    if (!response) throw std::runtime_error(response.error().message);
    return run(up::read_upstream_body(std::move(*response), limit, constants));
  }
};

TEST(BodyReader, LimitsHoldForAnnouncedAndUnannouncedLengths) {
  Reader r;
  std::string body(1000, 'x');
  r.cdn.route("GET", "/announced").reply(200, body);
  r.cdn.route("GET", "/chunked").reply(200, body).chunked();
  r.cdn.route("GET", "/until-close").reply(200, body).until_close();
  for (const char* path : {"/announced", "/chunked", "/until-close"}) {
    // The limit is inclusive: 1000 bytes pass under 1000 and fail under 999, with or without a
    // length known in advance.
    auto whole = r.read(path, 1000);
    ASSERT_TRUE(whole) << path;
    EXPECT_EQ(**whole, body) << path;
    EXPECT_EQ(r.read(path, 999).error(), StreamErrorKind::TooLarge) << path;
  }
}

TEST(BodyReader, StatusesAreTheCallersToJudgeExceptRateLimits) {
  Reader r;
  // 100000 bytes fit under the 1 MiB limit used below, so the error comes from the status and not
  // from the size.
  r.cdn.route("GET", "/limited").reply(429, std::string(100000, 'z'));
  r.cdn.route("GET", "/missing").reply(404, "not here");
  r.cdn.route("GET", "/down").reply(503, "down");
  r.cdn.route("GET", "/empty").reply(200, "");
  EXPECT_EQ(r.read("/limited", 1 << 20).error(), StreamErrorKind::RateLimited);
  EXPECT_EQ(*r.read("/missing", 100).value(), "not here");
  EXPECT_EQ(*r.read("/down", 100).value(), "down");
  auto empty = r.read("/empty", 100);
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->empty());
}

TEST(BodyReader, DecodedBytesCountAgainstTheLimit) {
  Reader r;
  std::string plain(4 << 20, '\0');
  // The smallest coding, so a small packed body unpacks to far more than the limit.
  std::string packed = nalvo::testing::gzip(plain, Z_BEST_COMPRESSION);
  // The packed form is smaller than the 64 KiB limit, so only the 4 MiB it unpacks to can trip it.
  ASSERT_LT(packed.size(), 64u << 10);
  r.cdn.route("GET", "/bomb").reply(200, packed).header("content-encoding", "gzip");
  r.cdn.route("GET", "/small").reply(200, nalvo::testing::gzip("hello")).header("content-encoding", "gzip");
  EXPECT_EQ(r.read("/bomb", 64 << 10).error(), StreamErrorKind::TooLarge);
  // Gzip framing alone takes more than 5 bytes, so this passes only if the packed size is not
  // counted.
  EXPECT_EQ(*r.read("/small", 5).value(), "hello");
}

TEST(BodyReader, BrokenAndSlowBodiesFail) {
  Reader r;
  r.cdn.route("GET", "/cut").reply(200, std::string(5000, 'c')).close_after(1000);
  r.cdn.route("GET", "/short").reply(200, std::string(100, 's')).content_length(200);
  // At one byte per 50 ms the body needs about 5 s. Data keeps arriving, so the 300 ms deadline
  // has to cover the whole read and not just the gaps.
  r.cdn.route("GET", "/trickle").reply(200, std::string(100, 't')).trickle(1, 50ms);
  r.cdn.route("GET", "/stall").reply(200, std::string(100, 'w')).stall_after(10);
  EXPECT_EQ(r.read("/cut", 1 << 20).error(), StreamErrorKind::Upstream);
  EXPECT_EQ(r.read("/short", 1 << 20).error(), StreamErrorKind::Upstream);
  EXPECT_EQ(r.read("/trickle", 1 << 20, {.deadline = 300ms}).error(), StreamErrorKind::Upstream);
  EXPECT_EQ(r.read("/stall", 1 << 20, {.deadline = 300ms}).error(), StreamErrorKind::Upstream);
}

}  // namespace
