/*
 * Tests the score that ranks stream candidates and the slot that keeps the best one seen so far. A
 * score compares language fit first, then the height of the tallest variant, then its bandwidth.
 * The slot is offered one candidate after another and changes only when the newcomer scores
 * strictly higher.
 */
#include "velto/src/sources/candidate_score.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velto {
namespace {

ResolvedSource candidate(std::optional<std::string> language, std::string master, std::string url = "https://a/m") {
  return ResolvedSource{.url = std::move(url),
                        .master_text = std::make_shared<const std::string>(std::move(master)),
                        .language = std::move(language)};
}

std::string master_of(std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> variants) {
  std::string out = "#EXTM3U\n";
  for (auto [height, bandwidth] : variants) {
    out += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(bandwidth) + ",RESOLUTION=1x" + std::to_string(height) + "\nv.m3u8\n";
  }
  return out;
}

TEST(CandidateScore, LanguageFitThenPicture) {
  struct Case {
    std::optional<std::string> language;
    std::string wanted;
    std::uint8_t level;
  };
  // Level 2 is a fit, 1 an unknown language and 0 a mismatch. An absent language counts as a fit
  // for "en" but only as unknown for "fr". Tags are compared whole, so "fr-ca" does not fit "fr",
  // and an empty string is a mismatch, not an absent language.
  const Case cases[] = {
      {std::nullopt, "en", 2}, {"und", "en", 2}, {"en", "en", 2}, {std::nullopt, "fr", 1},
      {"fr-ca", "fr", 0},     {"fr", "fr", 2},   {"ja", "en", 0}, {"", "en", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(score_candidate(candidate(c.language, ""), c.wanted).level, c.level)
        << c.language.value_or("(none)") << " for " << c.wanted;
  }
  EXPECT_EQ(score_candidate(candidate("en", ""), "en"), (CandidateScore{2, 0, 0}));
  // Height goes before bandwidth: the 9000000 at 720 is ignored, and of the two 1080 variants the
  // larger 5000000 counts.
  EXPECT_EQ(score_candidate(candidate("en", master_of({{720, 9000000}, {1080, 4000000}, {1080, 5000000}})), "en"),
            (CandidateScore{2, 1080, 5000000}));
  // The helper stores a text object even for an empty master, so the null pointer has to be made
  // by hand; both must score 0 for height and bandwidth.
  ResolvedSource no_text = candidate("en", "");
  no_text.master_text.reset();
  EXPECT_EQ(score_candidate(no_text, "en"), (CandidateScore{2, 0, 0}));
}

TEST(CandidateScore, PickKeepsTheBetterAndTiesStay) {
  std::optional<ResolvedSource> slot;
  // An empty slot takes whatever comes first, even a language mismatch at level 0.
  pick_better_candidate(slot, candidate("ja", master_of({{2160, 1}}), "https://a/first"), "en");
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->url, "https://a/first");

  pick_better_candidate(slot, candidate("en", master_of({{720, 1}}), "https://a/english"), "en");
  EXPECT_EQ(slot->url, "https://a/english");  // level beats height

  pick_better_candidate(slot, candidate(std::nullopt, master_of({{720, 1}}), "https://a/tie"), "en");
  EXPECT_EQ(slot->url, "https://a/english");  // an equal score keeps the kept one

  pick_better_candidate(slot, candidate("en", master_of({{720, 2}}), "https://a/wider"), "en");
  EXPECT_EQ(slot->url, "https://a/wider");

  pick_better_candidate(slot, candidate("en", master_of({{1080, 1}}), "https://a/taller"), "en");
  EXPECT_EQ(slot->url, "https://a/taller");
}

}  // namespace
}  // namespace velto
