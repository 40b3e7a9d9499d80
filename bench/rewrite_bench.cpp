// Rewriting a media playlist for the player: 1,000- and 10,000-segment
// playlists with provider addresses of about 120 bytes, each segment's address
// replaced by a local resource address, beside a plain copy of the same text
// in the same run (the least any rewrite must do). Counters: bytes/s and heap
// allocations per rewrite, which must not grow with the playlist.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.hpp"

#include <string>

#include "velto/src/hls/layout.hpp"
#include "velto/src/sources/stream_query.hpp"
#include "velto/src/surface/playlist_rewrite.hpp"

namespace {

// A VOD media playlist: a key, an initialisation section and `segments`
// absolute segment addresses with signed query strings.
std::string media_playlist(int segments) {
  std::string out =
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.fake-media.net/k/ep12?kid=7\",IV=0x1\n"
      "#EXT-X-MAP:URI=\"init.mp4\"\n";
  for (int i = 0; i < segments; ++i) {
    out += "#EXTINF:6.006,\n";
    out += "https://edge-07.cdn.fake-media.net/hls/ep12/1080/seg-" + std::to_string(100000 + i) +
           ".m4s?token=4f9c2e81d0a7&expires=1700000000&sig=9a8b7c6d5e";
    out += '\n';
  }
  out += "#EXT-X-ENDLIST\n";
  return out;
}

// What the variant branch writes before each index, formatted once.
std::string resource_head(const std::string& text) {
  velto::StreamRequest request;
  request.anilist_id = 21;
  request.mal_id = 20;
  request.episode = 12;
  request.language = "sub";
  const std::string layout = velto::hls::playlist_layout(text);
  return "/stream/anikoto/resource?" +
         velto::serialize_stream_query(request, {},
                                       {{"source_generation", "12297829382473034410"}, {"variant", "3"}, {"layout", layout}}) +
         "&resource=";
}

void report(benchmark::State& state, std::size_t bytes, std::uint64_t allocations_before) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["allocs/rewrite"] = static_cast<double>(bench::allocations.load() - allocations_before) /
                                     static_cast<double>(state.iterations());
}

void BM_PlainCopy(benchmark::State& state) {
  const std::string text = media_playlist(static_cast<int>(state.range(0)));
  const auto before = bench::allocations.load();
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(copy.data());
  }
  report(state, text.size(), before);
}
BENCHMARK(BM_PlainCopy)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_RewriteMedia(benchmark::State& state) {
  const std::string text = media_playlist(static_cast<int>(state.range(0)));
  const std::string head = resource_head(text);
  const std::size_t slots = static_cast<std::size_t>(state.range(0)) + 2;  // the key and the map too
  const auto before = bench::allocations.load();
  for (auto _ : state) {
    auto rewritten = velto::surface::rewrite_media_playlist(text, head, slots);
    benchmark::DoNotOptimize(rewritten);
  }
  report(state, text.size(), before);
}
BENCHMARK(BM_RewriteMedia)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
