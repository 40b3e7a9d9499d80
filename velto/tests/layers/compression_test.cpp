/*
 * Sends playlist text through the compression layer on a test server and decodes the replies with
 * zlib, brotli and zstd themselves, so the encoders are checked against independent decoders. A
 * reply first loses its chunked framing in decode_chunked, then goes to the decoder its table row
 * names. Two further tables call compressible and choose_coding directly, without a server, to pin
 * down which replies qualify and which coding an Accept-Encoding value gets.
 */
#include "velto/src/layers/compression.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "platform/http/content_coding.hpp"
#include "platform/tests/http/test_server.hpp"

namespace velto {
namespace {

namespace http = platform::http;
using http::testing::body_of;
using http::testing::has_header;
using http::testing::TestServer;

// The caller picks the container through window_bits: 31 is 15 + 16, which makes zlib expect a
// gzip header and trailer, while 15 makes it expect the zlib wrapper that HTTP calls deflate.
std::string inflate_all(const std::string& in, int window_bits) {
  z_stream z{};
  inflateInit2(&z, window_bits);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[4096];
  int rc;
  // Each pass drains one buffer. On truncated input inflate can make no progress and returns
  // Z_BUF_ERROR, so the loop still ends and the expectation after it fails.
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  // zlib reports Z_STREAM_END only after the checksum in the trailer has matched, so this covers a
  // cut-off stream as well as a damaged one.
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

std::string brotli_all(const std::string& in) {
  auto* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
  std::size_t avail_in = in.size();
  std::string out;
  BrotliDecoderResult rc;
  // The whole input is handed over at once, so a full output buffer is the one reason to go round
  // again. A request for more input means the stream was cut short and ends the loop as a failure.
  do {
    std::uint8_t buf[4096];
    std::uint8_t* next_out = buf;
    std::size_t avail_out = sizeof buf;
    rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  EXPECT_EQ(rc, BROTLI_DECODER_RESULT_SUCCESS);
  return out;
}

std::string zstd_all(const std::string& in) {
  auto* ctx = ZSTD_createDCtx();
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  std::string out;
  // Starts non-zero so that the loop body runs at least once, even for empty input.
  std::size_t rc = 1;
  // zstd returns 0 once a frame is fully decoded and flushed, and otherwise a non-zero hint.
  // Looping while input remains also decodes a further frame that follows the first.
  while (input.pos < input.size || rc != 0) {
    char buf[4096];
    ZSTD_outBuffer output{buf, sizeof buf, 0};
    rc = ZSTD_decompressStream(ctx, &output, &input);
    EXPECT_FALSE(ZSTD_isError(rc));
    if (ZSTD_isError(rc)) break;
    out.append(buf, output.pos);
    // All input is used and nothing came out, so no further pass can help. Without this break an
    // incomplete frame would loop for ever; the caller then sees the loss as text that differs
    // from the original.
    if (output.pos == 0 && input.pos == input.size) break;
  }
  ZSTD_freeDCtx(ctx);
  return out;
}

// Returns at the zero-size chunk and ignores anything after it. For "5\r\nhello\r\n0\r\n\r\n" the
// first eol is 1 and size is 5, so at moves to 1 + 2 + 5 + 2 = 10, where the "0" stands. Sizes are
// hexadecimal, and text that is not a number makes std::stoul throw.
std::string decode_chunked(const std::string& body) {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    auto eol = body.find("\r\n", at);
    const auto size = std::stoul(body.substr(at, eol - at), nullptr, 16);
    if (size == 0) return out;
    out += body.substr(eol + 2, size);
    at = eol + 2 + size + 2;
  }
}

// Gives well over 100 KB of text in which little but the counter changes. It fills the decoders'
// 4096-byte buffers many times and compresses far below the bound the round trip sets.
std::string playlist_text() {
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n";
  for (int i = 0; i < 2000; ++i) text += "#EXTINF:6.0,\n/stream/anikoto/resource?master_resource=" + std::to_string(i) + "\n";
  return text;
}

TEST(Compression, EveryCodingRoundTripsAStreamOfUnknownLength) {
  const auto original = playlist_text();
  auto inner = [&](http::Request) -> boost::asio::awaitable<http::Response> {
    auto res = http::Response::empty(http::Status::ok);
    res.set(http::Field::content_type, "application/vnd.apple.mpegurl");
    // Two pieces of unequal size and no length: the encoder has to carry its state from one piece
    // to the next, and the reply has to go out chunked. The handler refers to original, which is
    // declared before the server and so outlives it.
    res.body = http::StreamBody{http::chunks_source({original.substr(0, 1000), original.substr(1000)}),
                                std::nullopt};
    co_return res;
  };
  TestServer server(compression_layer(inner));
  struct Case {
    const char* coding;
    std::function<std::string(const std::string&)> decode;
  };
  const Case cases[] = {
      {"gzip", [](const std::string& s) { return inflate_all(s, 31); }},
      {"deflate", [](const std::string& s) { return inflate_all(s, 15); }},
      {"br", brotli_all},
      {"zstd", zstd_all},
  };
  for (const auto& c : cases) {
    auto reply = server.exchange(std::string("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept-Encoding: ") +
                                 c.coding + "\r\n\r\n");
    EXPECT_TRUE(has_header(reply, std::string("content-encoding: ") + c.coding)) << c.coding;
    EXPECT_TRUE(has_header(reply, "vary: accept-encoding")) << c.coding;
    const auto compressed = decode_chunked(body_of(reply));
    // The round trip alone would also pass for an encoder that wrapped the text without shrinking
    // it, so the size is bounded too.
    EXPECT_LT(compressed.size(), original.size() / 4) << c.coding;
    EXPECT_EQ(c.decode(compressed), original) << c.coding;
  }

  // With identity the body stays chunked, because its length is still unknown, but carries no
  // coding.
  auto plain = server.exchange("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAccept-Encoding: identity\r\n\r\n");
  EXPECT_EQ(plain.find("content-encoding"), std::string::npos);
  EXPECT_EQ(decode_chunked(body_of(plain)), original);
}

TEST(Compression, WhichRepliesAreCompressed) {
  struct Case {
    const char* content_type;
    std::size_t size;
    http::Status status;
    const char* extra_header;
    bool compressed;
  };
  // The 32 and 31 rows fix the smallest body worth compressing, and SVG is the exception among the
  // image types. The 206 status and the Content-Range header are tested apart, so either alone
  // keeps a reply as it is. An existing Content-Encoding does the same, which avoids coding a body
  // twice.
  const Case cases[] = {
      {"text/plain", 32, http::Status::ok, nullptr, true},
      {"text/plain", 31, http::Status::ok, nullptr, false},
      {"image/svg+xml", 100, http::Status::ok, nullptr, true},
      {"image/png", 100, http::Status::ok, nullptr, false},
      {"IMAGE/PNG", 100, http::Status::ok, nullptr, true},  // the tests are case-sensitive
      {"video/mp2t", 100, http::Status::ok, nullptr, false},
      {"audio/mp4", 100, http::Status::ok, nullptr, false},
      {"text/event-stream", 100, http::Status::ok, nullptr, false},
      {"application/grpc-web", 100, http::Status::ok, nullptr, false},
      {"application/json", 100, http::Status::partial_content, nullptr, false},
      {"application/json", 100, http::Status::ok, "content-range", false},
      {"application/json", 100, http::Status::ok, "content-encoding", false},
      {"", 100, http::Status::ok, nullptr, true},
      {"text/plain\x01", 100, http::Status::ok, nullptr, true},  // not visible text: counts as absent
  };
  for (const auto& c : cases) {
    auto res = http::Response::empty(c.status);
    // The row with an empty type sets no header at all, so it stands for a reply without a
    // Content-Type.
    if (*c.content_type) res.set(http::Field::content_type, c.content_type);
    if (c.extra_header) res.set(c.extra_header, "x");
    res.body = std::string(c.size, 'a');
    EXPECT_EQ(compressible(res), c.compressed) << c.content_type << " " << c.size;
  }

  // A stream of unknown size is compressed, unless its declared length is small.
  auto stream = http::Response::empty(http::Status::ok);
  stream.body = http::StreamBody{http::empty_source(), std::nullopt};
  EXPECT_TRUE(compressible(stream));
  stream.set(http::Field::content_length, "10");
  EXPECT_FALSE(compressible(stream));
  // A length that is not a number counts as unknown, so the stream is compressed again, unlike
  // with the 10 above, which is below the 32-byte minimum.
  stream.set(http::Field::content_length, "ten");
  EXPECT_TRUE(compressible(stream));
}

TEST(Compression, CodingChoice) {
  using http::Coding;
  struct Case {
    const char* accept;
    std::optional<Coding> chosen;
  };
  // Among codings offered alike, zstd comes before br and br before gzip, whatever their order in
  // the header. A weight of 0 or one that cannot be parsed rules a coding out, and a coding's own
  // entry overrides the star.
  const Case cases[] = {
      {"gzip", Coding::gzip},
      {"gzip, deflate, br, zstd", Coding::zstd},
      {"gzip, deflate, br", Coding::br},
      {"deflate", Coding::deflate},
      {"GZIP", Coding::gzip},
      {"gzip;q=0.5, br;q=0.9", Coding::br},
      {"br;q=0, gzip", Coding::gzip},
      {"*", Coding::zstd},
      {"*;q=0, gzip", Coding::gzip},
      {"identity", std::nullopt},
      {"", std::nullopt},
      {"gzip;q=0", std::nullopt},
      {"gzip;q=abc", std::nullopt},
      {"compress, sdch", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(http::choose_coding(c.accept), c.chosen) << c.accept;
}

}  // namespace
}  // namespace velto
