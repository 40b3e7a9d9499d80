#include "velto/src/state/caches.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace velto;

SharedText text_of(std::size_t bytes) { return std::make_shared<const std::string>(bytes, 'x'); }

TEST(CacheWeights, SaturateAtTheLargest32BitValue) {
  struct Case {
    std::uint64_t in;
    std::uint32_t out;
  };
  const Case cases[] = {{0, 0},
                        {1188, 1188},
                        {4294967294u, 4294967294u},
                        {4294967295u, 4294967295u},
                        {4294967296u, 4294967295u},
                        {UINT64_MAX, 4294967295u}};
  for (const auto& c : cases) EXPECT_EQ(saturate_weight(c.in), c.out) << c.in;
}

TEST(CacheWeights, Playlists) {
  const std::string key(60, 'k');
  EXPECT_EQ(playlist_entry_weigher(key, text_of(1000)), 1188u);
  EXPECT_EQ(playlist_entry_weigher("", nullptr), 128u);

  PlaylistResources resources{
      text_of(1000),
      std::make_shared<const std::vector<std::string>>(3, std::string(100, 'a'))};
  EXPECT_EQ(playlist_resource_entry_weigher(key, resources), 60u + 1000 + 300 + 72 + 128);
  EXPECT_EQ(playlist_resource_entry_weigher(key, PlaylistResources{text_of(1000), nullptr}), 1188u);
}

// A source whose counted texts total 2000 bytes, with two tracks whose texts
// total 300 bytes, under a key whose texts total 10 bytes.
struct WorkedSource {
  ResolvedSource source;
  StreamRequest key;
  WorkedSource() {
    source.url = std::string(400, 'u');
    source.master_text = text_of(1000);
    source.candidate_key = std::string(100, 'c');
    source.alt_url = std::string(200, 'a');
    source.language = "en";
    source.details.server = std::string(98, 's');
    source.details.languages = {std::string(100, 'l'), std::string(100, 'm')};  // 2000 so far
    source.details.duration = 1440.0;  // not counted
    source.tracks = {SubtitleTrack{std::string(100, 't'), "English", "en", "subtitles", true, false},
                     SubtitleTrack{std::string(150, 'v'), "Deutsch", "de", "captions", false, true}};
    // 100 + 7 + 2 + 9 + 150 + 7 + 2 + 8 = 285; make it 300
    source.tracks[1].label = std::string(22, 'D');
    key.anikoto_episode_id = "12345";
    key.language = "sub";
    key.session = "ab";
    key.anilist_id = 999999;  // numbers are not counted
  }
};

TEST(CacheWeights, ResolvedSource) {
  WorkedSource w;
  EXPECT_EQ(resolved_source_weight(w.source, w.key), 3078u);

  // Absent texts count nothing; an empty record weighs 512 plus the key's texts.
  EXPECT_EQ(resolved_source_weight(ResolvedSource{}, StreamRequest{}), 512u);
  EXPECT_EQ(resolved_source_weight(ResolvedSource{}, w.key), 522u);

  auto shared = std::make_shared<const ResolvedSource>(w.source);
  EXPECT_EQ(provider_source_entry_weigher(SourceKey{StreamProvider::Movy, w.key}, shared), 3078u);
  EXPECT_EQ(source_entry_weigher(w.key, new_source_cache_entry(shared)), 3078u);
  EXPECT_EQ(race_entry_weigher(w.key, shared), 3078u);
  EXPECT_EQ(race_entry_weigher(w.key, nullptr), 256u);
}

TEST(CacheWeights, JsonReplies) {
  // A value whose compact text is exactly 1000 bytes.
  auto value = std::make_shared<const nlohmann::json>(nlohmann::json{{"k", std::string(992, 'v')}});
  ASSERT_EQ(value->dump().size(), 1000u);
  const std::string url(40, 'u');
  EXPECT_EQ(movy_json_entry_weigher(url, value), 1168u);
  EXPECT_EQ(movy_sources_entry_weigher(MovySourcesKey{{}, 1, url}, value), 1000u);
  EXPECT_EQ(framex_json_entry_weigher(url, value), 1168u);

  // Compact means no white space; text is measured as UTF-8 with JSON escapes,
  // and invalid UTF-8 is replaced instead of failing.
  auto spaced = std::make_shared<const nlohmann::json>(nlohmann::json::parse("[ 1 , 2 ,\n 3 ]"));
  EXPECT_EQ(movy_sources_entry_weigher({}, spaced), 7u);  // [1,2,3]
  auto escaped = std::make_shared<const nlohmann::json>("a\"\n\xC3\xA9");
  EXPECT_EQ(movy_sources_entry_weigher({}, escaped), 2u + 1 + 2 + 2 + 2);  // "a\"\né"
  auto broken = std::make_shared<const nlohmann::json>(std::string("\xFF"));
  EXPECT_EQ(movy_sources_entry_weigher({}, broken), 5u);  // "\uFFFD" as 3 bytes + quotes
}

}  // namespace
