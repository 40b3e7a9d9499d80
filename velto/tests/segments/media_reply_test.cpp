/*
 * Checks how an upstream body becomes the client's reply, and how an upstream content-range header
 * is read. A scripted body goes into build_media_response together with a capacity permit, and the
 * resulting stream is then read to its end on a local event loop. What matters is which bytes come
 * out after skipping and cutting, which text a failure ends with, and that the permit is free
 * again afterwards.
 */
#include "velto/src/segments/media_reply.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "velto/tests/segments/scripted_body.hpp"

namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using namespace velto::segments;
using disk_test::Script;
using disk_test::ScriptedBody;
using namespace std::chrono_literals;

// An error can follow bytes that were already delivered, so both are kept.
struct Outcome {
  std::string bytes;
  std::optional<std::string> error;
};

Outcome play(Script script, MediaReplyShape shape) {
  asio::io_context io;
  // There is room for a single permit, and the reply takes it. The second try_acquire at the end
  // can therefore succeed only if the body gave it back.
  auto limiter = drevin::new_capacity_limiter(1, 1, 1);
  auto permit = limiter->try_acquire();
  // Keeps the stalled case short: the scripted body sends nothing until this limit has passed.
  shape.chunk_wait = 50ms;
  auto reply = build_media_response(std::make_unique<ScriptedBody>(std::move(script)), std::move(permit), 206,
                                    HeaderMap{{"content-type", "video/mp2t"}}, shape);
  EXPECT_EQ(reply.status(), http::Status::partial_content);
  EXPECT_EQ(reply.header("content-type"), "video/mp2t");
  auto source = std::get<http::StreamBody>(reply.body).source;
  auto result = asio::co_spawn(io, [source]() -> asio::awaitable<Outcome> {
    Outcome out;
    for (;;) {
      auto chunk = co_await source->next();
      // Two different endings: an unexpected value is a failure, while an empty optional inside a
      // good result is the normal end. The failure has to be tested first, because reading the
      // value of a failed result is not allowed.
      if (!chunk) {
        out.error = chunk.error().message;
        co_return out;
      }
      if (!*chunk) co_return out;
      out.bytes += **chunk;
    }
  }, asio::use_future);
  io.run();
  auto out = result.get();
  // The source is still held here, so the slot must be freed by reaching the end of the body and
  // not by destroying it.
  EXPECT_TRUE(limiter->try_acquire()) << "the slot was released when the body ended";
  return out;
}

const std::string kSuffix = "... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";

TEST(MediaReply, SkipsTheBlockAndStopsAtTheExactCount) {
  // The skip crosses a chunk border: 250 bytes go with the whole first chunk, and the remaining 2
  // are the "pp" that opens the second.
  EXPECT_EQ(play({{std::string(250, 'p'), "pp0123", "456789"}}, {.skip = 252}).bytes, "0123456789");
  // Skipping 2 leaves "23" of the first chunk, and 3 more bytes from the second make the exact 5.
  // The rest of that chunk and all of "more" are held back.
  EXPECT_EQ(play({{"0123", "456789", "more"}}, {.skip = 2, .exact = 5}).bytes, "23456");
  EXPECT_EQ(play({{"abc"}}, {}).bytes, "abc");
}

TEST(MediaReply, FailuresEndTheBodyWithTheirOwnText) {
  // Four bytes arrive where five were promised, so a normal upstream end still counts as a
  // failure.
  EXPECT_EQ(play({{"0123"}}, {.exact = 5}).error, "upstream media is incomplete" + kSuffix);
  // The body ends inside the part to skip, 2 bytes of 3. That is incomplete too, even though no
  // exact count was set.
  EXPECT_EQ(play({{"01"}}, {.skip = 3}).error, "upstream media is incomplete" + kSuffix);
  EXPECT_EQ(play({{"01"}, Script::Then::fail}, {}).error, "upstream media failed" + kSuffix);
  EXPECT_EQ(play({{"01"}, Script::Then::stall}, {}).error, "upstream media stalled" + kSuffix);
}

TEST(UpstreamContentRange, ReadsOneCompleteRange) {
  using Range = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
  // Both positions are inclusive, so the end must be below the total: 0-10 of 10 is refused
  // because 9 is the last byte. A range needs its start, its end and a numeric total; a star in
  // either place gives nothing. A plus sign before a number is accepted, a space inside the range
  // is not.
  const std::vector<std::pair<std::string, std::optional<Range>>> cases = {
      {"bytes 0-99/100", Range{0, 99, 100}},
      {"bytes +5-9/10", Range{5, 9, 10}},
      {"bytes 0-440/10252", Range{0, 440, 10252}},
      {"bytes 5-4/10", std::nullopt},
      {"bytes 0-10/10", std::nullopt},
      {"bytes */100", std::nullopt},
      {"bytes 0-440/*", std::nullopt},
      {"bytes=0-9/10", std::nullopt},
      {"bytes -9/10", std::nullopt},
      {"bytes 0-9", std::nullopt},
      {"bytes 0 -9/10", std::nullopt},
  };
  for (const auto& [value, range] : cases) {
    EXPECT_EQ(parse_upstream_content_range(HeaderMap{{"content-range", value}}), range) << value;
  }
  EXPECT_EQ(parse_upstream_content_range(HeaderMap{}), std::nullopt);
}

}  // namespace
