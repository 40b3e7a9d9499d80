/*
 * Registers one scripted reply for each path of a single fake host, so a test picks a behaviour by
 * picking an image name. The environment map has to carry the same host name, since it is what
 * points the engine here.
 */
#include "testing/testbed/testbed_covers.hpp"

#include <chrono>
#include <cstdint>

namespace nalvo::testing {

namespace {

using namespace std::chrono_literals;

// 30 * 2^20 = 31,457,280 bytes, generated while sending rather than held in a string.
constexpr std::uint64_t kHuge = 30ull << 20;

// A poster-sized body that opens like a JPEG file; nothing decodes it.
std::string poster_bytes() {
  // The fill starts at index 4, after the signature, so the total is exactly 49,152 bytes.
  std::string body = "\xFF\xD8\xFF\xE0";
  body.reserve(48 * 1024);
  for (std::size_t i = body.size(); i < 48 * 1024; ++i) body.push_back(pattern_byte(i));
  return body;
}

ReplyScript path(FakeService& host, std::string_view name) {
  return host.route("GET", "/t/p/w342/" + std::string(name));
}

}  // namespace

void serve_testbed_covers(TestNetwork& network) {
  auto& host = network.serve({std::string(kTestbedImageHost)});
  path(host, "poster.jpg").reply(200, poster_bytes()).header("Content-Type", "image/jpeg")
      .header("Cache-Control", "max-age=2592000");
  path(host, "page.jpg").reply(200, "<!doctype html><title>Sign in</title>").header("Content-Type", "text/html");
  path(host, "missing.jpg").reply(404, "not found").header("Content-Type", "text/plain");
  path(host, "empty.jpg").reply(200).header("Content-Type", "image/jpeg");
  path(host, "partial.jpg").reply(206, "\xFF\xD8\xFF").header("Content-Type", "image/jpeg")
      .header("Content-Range", "bytes 0-2/48000");
  path(host, "huge.jpg").reply(200).header("Content-Type", "image/jpeg").generated(kHuge);
  path(host, "huge-chunked.jpg").reply(200).header("Content-Type", "image/jpeg").generated(kHuge).chunked();
  path(host, "moved.jpg").redirect(302, "https://10.20.30.40/t/p/w342/poster.jpg");
  // At 64 bytes each 1000 ms, 100,000 bytes would take about 1,563 seconds.
  path(host, "slow.jpg").reply(200).header("Content-Type", "image/jpeg").generated(100'000).trickle(64, 1000ms);
}

std::map<std::string, std::string, std::less<>> testbed_cover_environment() {
  return {{"NALVO_ENDPOINT_TMDB_IMAGES", "https://" + std::string(kTestbedImageHost) + "/"}};
}

}  // namespace nalvo::testing
