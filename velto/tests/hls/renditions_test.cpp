/*
 * Checks how separate audio tracks of a master playlist are listed and removed. master_audio_slots
 * gives one entry per audio rendition with a URI, and a list of keep flags in that same numbering
 * then goes to variants_with_audio, which tells which variants still have sound, and to
 * filter_master_renditions, which drops the lines left out. An address that cannot be used still
 * holds its entry, because a missing one would shift the flags behind it.
 */
#include "velto/src/hls/renditions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::hls {
namespace {

constexpr std::string_view kMasterUrl = "https://origin.fake-media.net/hls/ep12/master.m3u8";

// Two audio groups as providers write them: Japanese and English for the
// higher variants, a lone track for the lowest, a URI-less commentary (its
// audio is in the variants) beside the English, and subtitles that are no
// audio.
const std::string kMaster =
    "#EXTM3U\r\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"ja\",NAME=\"Japanese\",DEFAULT=YES,AUTOSELECT=YES,"
    "URI=\"audio/ja.m3u8\"\r\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",LANGUAGE=\"en\",NAME=\"English\",DEFAULT=NO,URI=\"audio/en.m3u8\"\r\n"
    "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",LANGUAGE=\"en\",NAME=\"English\",URI=\"subs/en.m3u8\"\r\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"low\",NAME=\"Main\",DEFAULT=YES,URI=\"http://plain.fake-media.net/low.m3u8\"\r\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"mixed\",NAME=\"Main\",DEFAULT=YES,URI=\"audio/mixed.m3u8\"\r\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"mixed\",NAME=\"Commentary\",DEFAULT=NO\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,AUDIO=\"low\"\r\nv360.m3u8\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2800000,RESOLUTION=1280x720,AUDIO=\"aac\",SUBTITLES=\"subs\"\r\nv720.m3u8\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,AUDIO=\"aac\"\r\nv1080.m3u8\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=3000000,RESOLUTION=1280x720,AUDIO=\"mixed\"\r\nmixed.m3u8\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=1000000,AUDIO=\"undeclared\"\r\nother.m3u8\r\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=900000\r\nmuxed.m3u8\r\n";

TEST(MasterAudioSlots, OneEntryPerAudioRenditionWithAnAddress) {
  // The master has six rendition tags but four slots: the subtitles are no audio and the
  // commentary has no URI, so neither is counted. Slots 0 and 1 are the two of "aac", slot 2 is
  // "low" and slot 3 is "mixed".
  const std::vector<AudioRenditionSlot> expected = {
      {"aac", "https://origin.fake-media.net/hls/ep12/audio/ja.m3u8"},
      {"aac", "https://origin.fake-media.net/hls/ep12/audio/en.m3u8"},
      {"low", std::nullopt},  // not https: an entry all the same, so the numbering holds
      {"mixed", "https://origin.fake-media.net/hls/ep12/audio/mixed.m3u8"},
  };
  EXPECT_EQ(master_audio_slots(kMasterUrl, kMaster), expected);
  EXPECT_TRUE(master_audio_slots(kMasterUrl, "#EXTM3U\n#EXTINF:4,\ns.ts\n").empty());
  // Tag names are case-sensitive, and so is the type.
  EXPECT_TRUE(master_audio_slots(kMasterUrl, "#ext-x-media:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"a.m3u8\"\n"
                                             "#EXT-X-MEDIA:TYPE=audio,GROUP-ID=\"a\",URI=\"b.m3u8\"\n")
                  .empty());
}

TEST(VariantsWithAudio, AVariantLosesItsAudioWhenItsWholeGroupIsGone) {
  struct Case {
    const char* name;
    std::vector<bool> keep;
    std::vector<bool> variants;  // v360, v720, v1080, mixed, other, muxed
  };
  // The flags follow the four slots and the results follow the six variants. With {false, false,
  // true, true} both "aac" renditions are gone, so v720 and v1080 lose their sound while v360
  // keeps "low". The last two variants stay true in each case, since one names a group that no
  // rendition declares and the other names none.
  const Case cases[] = {
      {"every rendition plays", {true, true, true, true}, {true, true, true, true, true, true}},
      {"one of two in a group is gone", {false, true, true, true}, {true, true, true, true, true, true}},
      {"both of a group are gone", {false, false, true, true}, {true, false, false, true, true, true}},
      {"a lone rendition is gone", {true, true, false, true}, {false, true, true, true, true, true}},
      // The commentary without a URI is in the variant: it still plays.
      {"the only addressed one of a group with a URI-less one",
       {true, true, true, false},
       {true, true, true, true, true, true}},
      {"flags past the end count as gone", {true, true}, {false, true, true, true, true, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(variants_with_audio(kMaster, c.keep), c.variants) << c.name;
}

TEST(VariantsWithAudio, ATagJoinedToItsVariantNamesItsGroupToo) {
  // Two tags stand before v0.m3u8, with a comment between them, and only the second names a group.
  // They make one variant, so three tags give two results, and dropping the rendition turns the
  // first to false.
  const std::string master =
      "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"a.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\n# note\n#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv0.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2\nv1.m3u8\n";
  EXPECT_EQ(variants_with_audio(master, {false}), (std::vector<bool>{false, true}));
  EXPECT_EQ(variants_with_audio(master, {true}), (std::vector<bool>{true, true}));
}

TEST(FilterMasterRenditions, DropsOnlyTheRenditionLinesLeftOut) {
  // The subtitles line has a URI but takes no flag, so two flags cover this master and the line
  // stays in each result.
  const std::string master =
      "#EXTM3U\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"ja\",DEFAULT=YES,URI=\"ja.m3u8\"\r\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",DEFAULT=NO,URI=\"en.m3u8\"\r\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",URI=\"subs.m3u8\"\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\r\n  v0.m3u8  \r\n";
  struct Case {
    std::vector<bool> keep;
    std::string expected;
  };
  // Only whole rendition lines go. What remains keeps its text, including DEFAULT=NO on a track
  // whose default partner was dropped and the spaces around the address, but each line now ends in
  // a plain line feed. With the single flag {true} the second rendition has no flag and is
  // dropped.
  const Case cases[] = {
      {{true, true},
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"ja\",DEFAULT=YES,URI=\"ja.m3u8\"\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",DEFAULT=NO,URI=\"en.m3u8\"\n"
       "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",URI=\"subs.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n  v0.m3u8  \n"},
      // The default gone, the group has none: a player takes its first.
      {{false, true},
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",DEFAULT=NO,URI=\"en.m3u8\"\n"
       "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",URI=\"subs.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n  v0.m3u8  \n"},
      {{true},
       "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"ja\",DEFAULT=YES,URI=\"ja.m3u8\"\n"
       "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",URI=\"subs.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\n  v0.m3u8  \n"},
  };
  for (const auto& c : cases) {
    // The cases have no names, so the printed flags tell which one failed.
    EXPECT_EQ(filter_master_renditions(master, c.keep), c.expected) << ::testing::PrintToString(c.keep);
  }
}

}  // namespace
}  // namespace velto::hls
