/*
 * Checks the pure rules that decide which providers a request may use, in which order, for how
 * long, and how the outcome is judged. Each test builds a request with the fixture's helpers,
 * calls one free function and compares the result with a literal table, so no network or engine is
 * started. The rules build on one another: the order and the applicability test settle who is a
 * candidate, and the discovery list is checked against the same kinds of request. Changing a rule
 * means changing its table here.
 */
#include "velto/src/providers/provider_rules.hpp"
#include "velto/tests/resolve/resolution_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace resolve_test;

// The rules read ids and the episode; this order suits the tables below.
StreamRequest anime(std::int64_t anilist, std::int64_t mal, std::int32_t episode = 1) {
  // The fixture's helper takes the episode first, and integer arguments convert silently, so a
  // swapped order would still compile and test the wrong request.
  return resolve_test::anime(episode, anilist, mal);
}

TEST(ProviderRules, PriorityOrderRotatesToItsStart) {
  using Order = std::array<P, 5>;
  // An empty start and one outside these five, such as FramexMovie2, both leave the order as it
  // is. A start inside it moves to the front and the earlier ones wrap to the end: Megavid gives
  // Megavid, FramexTitle, Movy, FramexAnime, Megaplay.
  const Order plain{P::FramexAnime, P::Megaplay, P::Megavid, P::FramexTitle, P::Movy};
  const std::pair<std::optional<P>, Order> cases[] = {
      {std::nullopt, plain},
      {P::FramexAnime, plain},
      {P::FramexMovie2, plain},
      {P::Megaplay, {P::Megaplay, P::Megavid, P::FramexTitle, P::Movy, P::FramexAnime}},
      {P::Megavid, {P::Megavid, P::FramexTitle, P::Movy, P::FramexAnime, P::Megaplay}},
      {P::FramexTitle, {P::FramexTitle, P::Movy, P::FramexAnime, P::Megaplay, P::Megavid}},
      {P::Movy, {P::Movy, P::FramexAnime, P::Megaplay, P::Megavid, P::FramexTitle}},
  };
  for (const auto& [start, order] : cases) EXPECT_EQ(velto::provider_priority_order(start), order);
}

TEST(ProviderRules, ApplicabilityFollowsTheRequestKindAndIds) {
  auto applicable = [](const StreamRequest& r) {
    std::vector<P> out;
    // Results keep this probing order, which is why the expected lists can be compared directly.
    for (P p : {P::FramexAnime, P::Megaplay, P::Megavid, P::FramexTitle, P::Movy, P::FramexMovie0}) {
      if (velto::provider_applies(p, r)) out.push_back(p);
    }
    return out;
  };
  // Megaplay applies to an anime request even when both ids are zero.
  EXPECT_EQ(applicable(anime(0, 0)), (std::vector<P>{P::Megaplay}));
  EXPECT_EQ(applicable(anime(0, 12)), (std::vector<P>{P::Megaplay, P::Megavid, P::Movy}));
  EXPECT_EQ(applicable(anime(21, 0, 2)), (std::vector<P>{P::FramexAnime, P::Megaplay, P::Megavid, P::Movy}));
  // Compared with the case above, only the episode changes from 2 to 1, and that alone adds
  // FramexMovie0.
  EXPECT_EQ(applicable(anime(21, 0, 1)),
            (std::vector<P>{P::FramexAnime, P::Megaplay, P::Megavid, P::Movy, P::FramexMovie0}));
  // A negative id counts as absent, just like zero.
  EXPECT_EQ(applicable(anime(-4, 0)), (std::vector<P>{P::Megaplay}));
  // An anilist id on a title request does not bring the anime providers back: the title decides
  // the kind.
  auto m = movie();
  m.anilist_id = 21;
  EXPECT_EQ(applicable(m), (std::vector<P>{P::FramexTitle, P::Movy}));
}

TEST(ProviderRules, BudgetsDependOnTheProviderAndForMovyOnTheKind) {
  using std::chrono::seconds;
  EXPECT_EQ(velto::provider_budget(P::Megaplay, anime(1, 1)), seconds(5));
  EXPECT_EQ(velto::provider_budget(P::Megavid, anime(1, 1)), seconds(5));
  EXPECT_EQ(velto::provider_budget(P::FramexAnime, anime(1, 1)), seconds(10));
  EXPECT_EQ(velto::provider_budget(P::FramexMovie4, anime(1, 1)), seconds(10));
  EXPECT_EQ(velto::provider_budget(P::FramexTitle, movie()), seconds(18));
  EXPECT_EQ(velto::provider_budget(P::Movy, anime(1, 1)), seconds(14));
  EXPECT_EQ(velto::provider_budget(P::Movy, movie()), seconds(18));
}

TEST(ProviderRules, DiscoveryCandidatesLeaveOutTheExcludedProvider) {
  EXPECT_EQ(velto::discovery_candidates(movie(), std::nullopt), (std::vector<P>{P::FramexTitle, P::Movy}));
  EXPECT_TRUE(velto::discovery_candidates(anime(0, 0), P::Megaplay).empty());
  // Four of the nine are FramexAnime, Megaplay, Megavid and Movy; the other five are numbered
  // FramexMovie providers. Excluding one of those leaves eight and keeps its neighbours.
  auto nine = velto::discovery_candidates(anime(21, 0, 1), std::nullopt);
  EXPECT_EQ(nine.size(), 9u);
  auto without_server_2 = velto::discovery_candidates(anime(21, 0, 1), P::FramexMovie2);
  EXPECT_EQ(without_server_2.size(), 8u);
  EXPECT_EQ(std::count(without_server_2.begin(), without_server_2.end(), P::FramexMovie2), 0);
  EXPECT_EQ(std::count(without_server_2.begin(), without_server_2.end(), P::FramexMovie3), 1);
}

TEST(ProviderRules, UhdMeansAVariantOfAtLeast2160Lines) {
  // The width stays 3840 throughout, so the result at 2159 shows that the height decides.
  auto master = [](int height) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=3840x" + std::to_string(height) + "\nv.m3u8\n";
  };
  EXPECT_TRUE(velto::has_uhd_variant(master(2160)));
  EXPECT_FALSE(velto::has_uhd_variant(master(2159)));
  EXPECT_FALSE(velto::has_uhd_variant("#EXTM3U\n#EXTINF:4,\nseg.ts\n"));
  EXPECT_FALSE(velto::has_uhd_variant(velto::ResolvedSource{}));
}

TEST(ProviderRules, TitlesAreLoggedInTheirReadableForm) {
  EXPECT_EQ(velto::title_for_log(anime(1, 1)), "None");
  auto show = movie();
  show.title = velto::TitleKey{velto::TitleKind::Tv, 1399, 2};
  EXPECT_EQ(velto::title_for_log(show), "Some(TitleKey { kind: Tv, tmdb_id: 1399, season: 2 })");
}

}  // namespace
