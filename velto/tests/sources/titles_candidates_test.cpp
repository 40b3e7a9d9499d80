/*
 * Checks how title sources become playable candidates. build_titles_candidates groups the sources
 * by language, puts the groups in order of preference and sets an adaptive candidate ahead of the
 * single ones when a group offers different heights. build_synthetic_master writes HLS master text
 * from a list of sources, and push_titles_candidate appends one candidate to a group's output. The
 * tests read the master text back with the HLS parsers, so writer and parser must agree on the
 * format.
 */
#include "velto/src/sources/titles_candidates.hpp"

#include "velto/src/hls/variants.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto {
namespace {

TitleSource source(std::string address, std::string language, std::optional<std::uint32_t> height,
                   std::optional<std::string> server = std::nullopt) {
  // The helper takes the height before the server, while the struct wants the server first.
  return {std::move(address), std::move(language), std::move(server), height};
}

// Bandwidth goes by height steps, so 359 falls just below the 360 step and gets 500000. The width
// follows 16:9 and comes out even: 480 * 16 / 9 is 853.3 and gives 854, while 359 gives 638. An
// unknown height is written as 0x0 with the lowest bandwidth.
TEST(SyntheticMaster, MakesUpBandwidthAndWidth) {
  const std::vector<TitleSource> sources = {
      source("https://c/2160.m3u8", "en", 2160), source("https://c/1440.m3u8", "en", 1440),
      source("https://c/1080.m3u8", "en", 1080), source("https://c/720.m3u8", "en", 720),
      source("https://c/480.m3u8", "en", 480),   source("https://c/360.m3u8", "en", 360),
      source("https://c/359.m3u8", "en", 359),   source("https://c/none.m3u8", "en", std::nullopt),
  };
  EXPECT_EQ(build_synthetic_master(sources),
            "#EXTM3U\n#EXT-X-VERSION:3\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=16000000,RESOLUTION=3840x2160\nhttps://c/2160.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=2560x1440\nhttps://c/1440.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\nhttps://c/1080.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720\nhttps://c/720.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=1200000,RESOLUTION=854x480\nhttps://c/480.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nhttps://c/360.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=638x359\nhttps://c/359.m3u8\n"
            "#EXT-X-STREAM-INF:BANDWIDTH=500000,RESOLUTION=0x0\nhttps://c/none.m3u8\n");
  EXPECT_EQ(build_synthetic_master({}), "#EXTM3U\n#EXT-X-VERSION:3\n");
  // At this height a 16:9 width is about 7.6 billion, well over the 32-bit limit of about 4.3
  // billion, and it must read back as 0 rather than as a wrapped number.
  const TitleSource huge = source("https://c/h.m3u8", "en", 4294967295u);
  EXPECT_EQ(hls::parse_stream_inf_variants(build_synthetic_master({&huge, 1})).front().width, 0u);  // too wide for 32 bits
}

const StreamRequest kTvRequest{.language = "ja", .title = TitleKey{TitleKind::Tv, 1399, 1}, .episode = 3};
const TitleKey kTitle{TitleKind::Tv, 1399, 1};

// The ja group leads because the request asks for ja, although en comes first in the input. Within
// en the single sources keep their input order.
TEST(TitlesCandidates, WantedLanguageFirstThenAdaptiveThenSingles) {
  const std::vector<TitleSource> sources = {
      source("https://c/en-1080-a", "en", 1080, "alpha"), source("https://c/en-720", "en", 720),
      source("https://c/ja-1080", "ja", 1080, "beta"),    source("https://c/en-1080-b", "en", 1080),
      source("https://c/en-none", "en", std::nullopt),
  };
  const std::vector<SubtitleTrack> tracks = {{"https://s/en.vtt", "English", "en", "subtitles", true, false}};
  const auto candidates = build_titles_candidates(sources, kTvRequest, kTitle, tracks);
  // One ja source, one adaptive candidate and four single en sources make six. The loop below
  // indexes expected by this count, so a wrong size has to stop the test.
  ASSERT_EQ(candidates.size(), 6u);

  struct Expected {
    std::string url, key, language;
    std::optional<std::string> server;
    std::size_t variants;
  };
  // A key is made of kind, id, season, episode, language and a running number that does not
  // restart with a new language. A source without a height has no variants but is still offered.
  const Expected expected[] = {
      {"https://c/ja-1080", "tv:1399:1:3:ja:0", "ja", "beta", 1},
      {"https://c/en-1080-a", "tv:1399:1:3:en:1", "en", "alpha", 2},  // adaptive over 1080 and 720
      {"https://c/en-1080-a", "tv:1399:1:3:en:2", "en", "alpha", 1},
      {"https://c/en-720", "tv:1399:1:3:en:3", "en", std::nullopt, 1},
      {"https://c/en-1080-b", "tv:1399:1:3:en:4", "en", std::nullopt, 1},
      {"https://c/en-none", "tv:1399:1:3:en:5", "en", std::nullopt, 0},
  };
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto& c = candidates[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(c.provider, StreamProvider::FramexTitle);
    EXPECT_EQ(c.url, expected[i].url);
    EXPECT_EQ(c.candidate_key, expected[i].key);
    EXPECT_EQ(c.language, expected[i].language);
    EXPECT_EQ(c.details.server, expected[i].server);
    EXPECT_EQ(c.details.languages, (std::vector<std::string>{"en", "ja"}));
    EXPECT_EQ(c.tracks, tracks);
    EXPECT_EQ(c.generation, 0u);
    ASSERT_NE(c.master_text, nullptr);
    EXPECT_EQ(hls::parse_stream_inf_variants(*c.master_text).size(), expected[i].variants);
  }
  EXPECT_EQ(*candidates[5].master_text, "");
  // The adaptive text takes one source per height: en-1080-a stands for 1080, so en-1080-b stays
  // out, as does the source without a height.
  const auto adaptive = hls::master_variant_urls("https://c/", *candidates[1].master_text);
  EXPECT_EQ(adaptive, (std::vector<std::string>{"https://c/en-1080-a", "https://c/en-720"}));
}

TEST(TitlesCandidates, LanguageOrderWhenTheWantedOneIsMissing) {
  struct Case {
    std::vector<TitleSource> sources;
    std::vector<std::string> languages;  // the group of each candidate, in order
  };
  // With ja missing, und comes first, then en, then the rest. Sources of one language are brought
  // together, so de, fr, de gives de, de, fr.
  const Case cases[] = {
      {{source("https://c/1", "de", 720), source("https://c/2", "und", 720), source("https://c/3", "en", 720)},
       {"und", "en", "de"}},
      {{source("https://c/1", "de", 720), source("https://c/2", "en", 720)}, {"en", "de"}},
      {{source("https://c/1", "de", 720), source("https://c/2", "fr", 720), source("https://c/3", "de", 720)},
       {"de", "de", "fr"}},  // one height only: no adaptive candidate
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> groups;
    for (const auto& candidate : build_titles_candidates(c.sources, kTvRequest, kTitle, {})) {
      groups.push_back(candidate.language.value_or("?"));
    }
    EXPECT_EQ(groups, c.languages);
  }
}

TEST(TitlesCandidates, WithoutHeightsNoAdaptiveCandidate) {
  const std::vector<TitleSource> sources = {source("https://c/1", "ja", std::nullopt),
                                            source("https://c/2", "ja", std::nullopt)};
  const auto candidates = build_titles_candidates(sources, kTvRequest, kTitle, {});
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(*candidates[0].master_text, "");
  // Two sources share the language, yet it is listed once.
  EXPECT_TRUE(candidates[0].details.languages == std::vector<std::string>{"ja"});
}

// The key takes its language from the group, und, and not en from the request, and the negative
// episode goes in unchanged. Each push appends to out through the group and raises the number at
// the end of the key.
TEST(TitlesCandidates, MovieKeysKeepSeasonAndEpisode) {
  const StreamRequest movie{.language = "en", .title = TitleKey{TitleKind::Movie, 550, 0}, .episode = -2};
  std::vector<ResolvedSource> out;
  const std::vector<std::string> languages;
  const std::vector<SubtitleTrack> tracks;
  TitlesCandidateGroup group{.out = out, .tracks = tracks, .title = *movie.title, .request = movie, .language = "und",
                             .languages = languages};
  push_titles_candidate(group, "https://c/a", "", std::nullopt);
  push_titles_candidate(group, "https://c/b", "#EXTM3U\n", "s");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].candidate_key, "movie:550:0:-2:und:0");
  EXPECT_EQ(out[1].candidate_key, "movie:550:0:-2:und:1");
  EXPECT_EQ(out[0].language, "und");
  EXPECT_EQ(*out[1].master_text, "#EXTM3U\n");
  EXPECT_EQ(out[1].details.server, "s");
  EXPECT_FALSE(out[0].alt_url.has_value());
}

}  // namespace
}  // namespace velto
