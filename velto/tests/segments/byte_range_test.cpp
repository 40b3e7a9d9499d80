/*
 * Checks the pure functions that read a Range header, build the 416 reply, and recognise media by
 * its bytes. Ranges are tried against a table of values and totals. The media checks use small
 * synthetic bodies from two helpers, one laying out transport stream packets and one placing a
 * single MP4 box, with sizes chosen right at the limits where recognition starts or stops.
 */
#include "velto/src/segments/byte_range.hpp"

#include <gtest/gtest.h>

#include "velto/src/segments/media_signature.hpp"

namespace {

using namespace velto::segments;

TEST(ParseByteRange, OneRangeOfTheBytesUnit) {
  struct Case {
    const char* value;
    std::uint64_t total;
    // Both ends are inclusive. Malformed and unsatisfiable values give the same nullopt.
    std::optional<ByteRange> range;
  };
  // An end past the last byte is clamped, so 990-5000 of 1000 becomes 990-999, and a suffix longer
  // than the body means all of it. One plus sign before a number is accepted. 18446744073709551616
  // is 2^64 and does not fit 64 bits, so it is refused, while the value one lower fits and is
  // clamped to 999. With a total of 0 there is no byte to name, so no range holds.
  const Case cases[] = {
      {"bytes=0-", 1000, ByteRange{0, 999}},
      {"bytes=0-0", 1000, ByteRange{0, 0}},
      {"bytes=10-20", 1000, ByteRange{10, 20}},
      {"bytes=990-5000", 1000, ByteRange{990, 999}},
      {"bytes=-500", 1000, ByteRange{500, 999}},
      {"bytes=-2000", 1000, ByteRange{0, 999}},
      {"bytes=+5-9", 1000, ByteRange{5, 9}},
      {"bytes=5-+9", 1000, ByteRange{5, 9}},
      {"bytes=-0", 1000, std::nullopt},
      {"bytes=500-400", 1000, std::nullopt},
      {"bytes=1000-", 1000, std::nullopt},
      {"bytes=0-5,10-20", 1000, std::nullopt},
      {"BYTES=0-5", 1000, std::nullopt},
      {"bytes= 0-5", 1000, std::nullopt},
      {"bytes=0 -5", 1000, std::nullopt},
      {"bytes=", 1000, std::nullopt},
      {"bytes=5", 1000, std::nullopt},
      {"bytes=-", 1000, std::nullopt},
      {"bytes=+-5", 1000, std::nullopt},
      {"bytes=--5", 1000, std::nullopt},
      {"bytes=-+", 1000, std::nullopt},
      {"bytes=0-x", 1000, std::nullopt},
      {"bytes=18446744073709551616-", 1000, std::nullopt},
      {"bytes=0-18446744073709551616", 1000, std::nullopt},
      {"bytes=0-18446744073709551615", 1000, ByteRange{0, 999}},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=-5", 0, std::nullopt},
      {"items=0-5", 1000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_byte_range(c.value, c.total), c.range) << c.value;
}

TEST(RangeNotSatisfiable, NamesTheTotalOnly) {
  auto reply = range_not_satisfiable(1000);
  EXPECT_EQ(reply.status(), platform::http::Status::range_not_satisfiable);
  EXPECT_EQ(reply.header("content-range"), "bytes */1000");
  // Content-range is the only header; callers add their own.
  EXPECT_EQ(std::distance(reply.head.begin(), reply.head.end()), 1);
  EXPECT_EQ(reply.body_length(), 0u);
}

// Sync bytes stand at 0, 188, 376 and so on. The filler differs from 0x47, so a body needs at
// least 189 bytes to show two of them.
std::string transport_stream(std::size_t bytes) {
  std::string data(bytes, '\x11');
  for (std::size_t i = 0; i < bytes; i += 188) data[i] = 0x47;
  return data;
}

// The type follows the box's four size bytes, which stay zero here. `offset + 4` must not lie past
// the end of the data, or replace throws.
std::string with_box(std::size_t bytes, std::size_t offset, const char* type) {
  std::string data(bytes, '\0');
  data.replace(offset + 4, 4, type);
  return data;
}

TEST(MediaPrefix, FindsTheBlockOnlyInFrontOfRealMedia) {
  const std::string junk(252, '\x5A');
  EXPECT_EQ(media_prefix_len(junk + transport_stream(189)), 252u);  // 441 bytes
  EXPECT_EQ(media_prefix_len(junk + transport_stream(188)), 0u);    // 440: the second sync byte is missing
  EXPECT_EQ(media_prefix_len(transport_stream(2000)), 0u);
  EXPECT_EQ(media_prefix_len(with_box(300, 252, "moof")), 252u);
  EXPECT_EQ(media_prefix_len(with_box(300, 252, "styp")), 252u);
  // The replace at 256 finds only three bytes and grows the string to 260. Cutting it back to 259
  // leaves the type one letter short, so it must not match.
  EXPECT_EQ(media_prefix_len(with_box(259, 252, "ftyp").substr(0, 259)), 0u);
  EXPECT_EQ(media_prefix_len(with_box(300, 0, "ftyp") + with_box(300, 252, "moof")), 0u);
  EXPECT_EQ(media_prefix_len(junk), 0u);
  EXPECT_EQ(media_prefix_len(""), 0u);
  // Sync bytes also stand at 252 and 440 here, so media at the start has to take precedence over
  // the block.
  EXPECT_EQ(media_prefix_len(std::string(1000, '\x47')), 0u);  // media at 0
}

TEST(MediaContentType, FromTheFirstBytesThenTheUpstreamType) {
  // A body too short to reach offset 188 is judged by its first byte alone.
  EXPECT_EQ(media_content_type("\x47", std::nullopt), "video/mp2t");
  EXPECT_EQ(media_content_type(transport_stream(376), "application/octet-stream"), "video/mp2t");
  // Byte 188 exists but is no sync byte, so this is not a transport stream. The upstream
  // text/plain is not passed on either, unlike text/vtt below.
  EXPECT_EQ(media_content_type(std::string(200, '\x47').replace(188, 1, "x"), "text/plain"), "application/octet-stream");
  EXPECT_EQ(media_content_type(with_box(16, 0, "ftyp"), std::nullopt), "video/mp4");
  EXPECT_EQ(media_content_type("", std::nullopt), "application/octet-stream");
  EXPECT_EQ(media_content_type("WEBVTT", "text/vtt"), "text/vtt");
}

}  // namespace
