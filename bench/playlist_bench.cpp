// Reading playlists: a 10,000-segment media playlist (validated, its start-up
// addresses listed, and every segment address resolved, as indexing it does)
// and a 40-variant master (variants read, slots resolved), beside their peer
// in the same run: the naive reading that splits the text into a vector of
// owned lines first. Counters: bytes/s and heap allocations per parse.
#include <benchmark/benchmark.h>

#include "bench/allocation_counter.hpp"

#include <sstream>
#include <string>
#include <vector>

#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/media.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/variants.hpp"

namespace {

namespace hls = velto::hls;

// The playlist names its segments relatively, so this is the base they are resolved against. By
// the URL standard the last path part and the query are replaced: seg-100000.m4s lands under
// /hls/ep12/1080/ with its own query.
constexpr std::string_view kMediaUrl = "https://cdn.fake-media.net/hls/ep12/1080/index.m3u8?token=4f9c2e&exp=1700000000";
constexpr std::string_view kMasterUrl = "https://origin.fake-media.net/hls/ep12/master.m3u8";

// Built once, on the first call; later calls return the same string, so views into it stay valid
// for the whole run.
const std::string& media_playlist() {
  static const std::string text = [] {
    std::string out =
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:0\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-INDEPENDENT-SEGMENTS\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.fake-media.net/k/ep12?kid=7\",IV=0x1\n"
        "#EXT-X-MAP:URI=\"init.mp4\"\n";
    for (int i = 0; i < 10000; ++i) {
      // Segment lines end in CRLF while the header lines end in LF alone, so a reader has to cope
      // with both in one text.
      out += "#EXTINF:6.006,\r\n";
      out += "seg-" + std::to_string(100000 + i) + ".m4s?token=4f9c2e&exp=1700000000\r\n";
    }
    out += "#EXT-X-ENDLIST\n";
    return out;
  }();
  return text;
}

const std::string& master_playlist() {
  static const std::string text = [] {
    std::string out = "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    for (int i = 0; i < 40; ++i) {
      const int height = 144 + i * 52;
      // AVERAGE-BANDWIDTH stands before BANDWIDTH and CODECS has a comma inside its quotes, so
      // neither a plain search for "BANDWIDTH=" nor a split at each comma reads this line
      // correctly. Widths use integer division: i = 39 gives height 2172 and width 3861.
      out += "#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=" + std::to_string(200000 + i * 150000) +
             ",BANDWIDTH=" + std::to_string(220000 + i * 160000) + ",CODECS=\"avc1.640028,mp4a.40.2\"" +
             ",RESOLUTION=" + std::to_string(height * 16 / 9) + "x" + std::to_string(height) +
             ",FRAME-RATE=23.976,AUDIO=\"aac\"\n";
      out += "v" + std::to_string(height) + "/prog_index.m3u8?token=a1b2c3&expires=1700000000\n";
    }
    return out;
  }();
  return text;
}

// Call it after the timing loop, when the iteration count is final. `bytes` is the size of one
// parse's text. The allocation figure is an average: 20,020 new allocations over 10 iterations
// show as 2,002.
void report(benchmark::State& state, std::size_t bytes, std::uint64_t allocations_before) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["allocs/parse"] = static_cast<double>(bench::allocations.load() - allocations_before) /
                                   static_cast<double>(state.iterations());
}

// ---- the peer: owned lines first, then the same questions ----

std::vector<std::string> naive_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline removes only the line feed, so the carriage return is dropped here. The empty check
    // must come first, because back() on an empty string is undefined.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

void BM_Media_NaiveLineSplit(benchmark::State& state) {
  const auto before = bench::allocations.load();
  for (auto _ : state) {
    std::size_t segments = 0;
    // The loop keeps the returned vector alive until it ends, so building and freeing all the
    // owned lines falls inside the measured iteration.
    for (const auto& line : naive_lines(media_playlist())) {
      if (!line.empty() && line[0] != '#') ++segments;
    }
    // Makes the count observable; without it the compiler could drop work whose result nobody
    // reads.
    benchmark::DoNotOptimize(segments);
  }
  report(state, media_playlist().size(), before);
}
// No Threads() here, so a single thread runs the loop. The allocation counter is process-wide, and
// parallel threads would count each other's allocations.
BENCHMARK(BM_Media_NaiveLineSplit);

// Answers the same question as the naive split, 10,000 segments, but looks at each line as a
// string_view instead of first storing owned copies.
void BM_Media_LineWalk(benchmark::State& state) {
  const auto before = bench::allocations.load();
  for (auto _ : state) {
    std::size_t segments = 0;
    for (std::string_view line : hls::Lines(media_playlist())) {
      const auto trimmed = hls::trim(line);
      if (!trimmed.empty() && !hls::is_comment_or_tag(trimmed)) ++segments;
    }
    benchmark::DoNotOptimize(segments);
  }
  report(state, media_playlist().size(), before);
}
BENCHMARK(BM_Media_LineWalk);

void BM_Media_StartupUrls(benchmark::State& state) {
  const auto before = bench::allocations.load();
  // The returned value is a temporary, so destroying it is part of each iteration too.
  for (auto _ : state) benchmark::DoNotOptimize(hls::media_playlist_urls(kMediaUrl, media_playlist()));
  report(state, media_playlist().size(), before);
}
BENCHMARK(BM_Media_StartupUrls);

// Every segment address made absolute: the work of indexing a playlist's resources.
void BM_Media_ResolveEverySegment(benchmark::State& state) {
  const auto before = bench::allocations.load();
  for (auto _ : state) {
    // Built inside the loop so that preparing the base address is charged to every parse, as it
    // would be for a newly arrived playlist.
    const hls::PlaylistBase base(kMediaUrl);
    // Starts empty with no reserve, so the vector's regrowth shows up in the allocation count
    // beside the addresses themselves.
    std::vector<std::string> index;
    for (std::string_view line : hls::Lines(media_playlist())) {
      const auto trimmed = hls::trim(line);
      // The key and map addresses sit inside tag lines and are skipped here, leaving the 10,000
      // segment lines.
      if (trimmed.empty() || hls::is_comment_or_tag(trimmed)) continue;
      // An address that does not resolve is left out, so positions in the index match segment
      // numbers only when all of them resolve.
      if (auto url = base.resolve(trimmed)) index.push_back(std::move(*url));
    }
    benchmark::DoNotOptimize(index);
  }
  report(state, media_playlist().size(), before);
}
BENCHMARK(BM_Media_ResolveEverySegment);

void BM_Master_NaiveLineSplit(benchmark::State& state) {
  const auto before = bench::allocations.load();
  for (auto _ : state) {
    std::size_t variants = 0;
    for (const auto& line : naive_lines(master_playlist())) {
      // The colon is part of the match, so only the variant tag itself counts: 40 in this text.
      // The peer reads no attributes.
      if (line.starts_with("#EXT-X-STREAM-INF:")) ++variants;
    }
    benchmark::DoNotOptimize(variants);
  }
  report(state, master_playlist().size(), before);
}
BENCHMARK(BM_Master_NaiveLineSplit);

void BM_Master_Variants(benchmark::State& state) {
  const auto before = bench::allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(hls::parse_stream_inf_variants(master_playlist()));
  report(state, master_playlist().size(), before);
}
BENCHMARK(BM_Master_Variants);

// Unlike the variants benchmark, this one also passes the master's own address, which the relative
// variant names need in order to become absolute.
void BM_Master_VariantSlots(benchmark::State& state) {
  const auto before = bench::allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(hls::master_variant_slots(kMasterUrl, master_playlist()));
  report(state, master_playlist().size(), before);
}
BENCHMARK(BM_Master_VariantSlots);

}  // namespace

BENCHMARK_MAIN();
