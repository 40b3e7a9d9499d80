/*
 * Puts entries in several caches and holds one limiter permit, then compares the metrics document
 * built from that shared state. Cache figures are stored entries, expired ones included, while the
 * limiter's figures follow the permit as it is taken and released.
 */
#include "portun/src/orvo/app/metrics.hpp"

#include <gtest/gtest.h>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;

TEST(Metrics, CountsCachesAndTheLimiter) {
  orvo_test::Services services;
  auto state = services.state(24);
  state->failures.insert("relations:21", FailureMark{});
  state->relations.insert(21, {});
  state->watch_upstream.watch_failures.insert("home", "status_503");
  // The "episodes" figure below stays 0 in spite of this entry.
  state->episode_counts.insert(21, 12);  // not shown
  services.clock->advance(16s);          // the markers expired, but no lookup removed them

  auto permit = services.run(admit_upstream(*state->limiter, 1s));
  ASSERT_TRUE(permit);
  const auto metrics = build_metrics_json(*state);
  EXPECT_EQ(metrics["cache"], nlohmann::json({{"episodes", 0}, {"failures", 1}, {"identity", 0}, {"relations", 1},
                                               {"titles", 0}, {"watch", 0}, {"watch_failures", 1}}));
  EXPECT_EQ(metrics["upstream"], nlohmann::json({{"active", 1}, {"limit", 48}, {"maximum", 48}, {"minimum", 1},
                                                  {"peak", 1}, {"rejected", 0}, {"waits", 0}}));
  // Releasing lowers "active" from 1 to 0, but "peak" keeps the highest value reached, so it must
  // still read 1 afterwards.
  permit->release();
  EXPECT_EQ(build_metrics_json(*state)["upstream"]["active"], 0);
  EXPECT_EQ(build_metrics_json(*state)["upstream"]["peak"], 1);
}

}  // namespace
}  // namespace orvo
