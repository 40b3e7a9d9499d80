// The testbed origin's faults: how a plan is written, what each fault does to
// a reply, and that a seed repeats a run.
#include "testing/testbed/testbed_faults.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nalvo::testing {
namespace {

// The whole text must parse: a percent from 0 to 100, then optionally a colon and an unsigned
// seed. Leftovers such as "2%" or an empty seed as in "2:" reject the plan, and a plan without a
// seed reads as seed 0.
TEST(FaultPlanTest, ReadsAPercentAndAnOptionalSeed) {
  struct Case {
    std::string_view text;
    std::optional<double> percent;
    std::uint64_t seed = 0;
  };
  const Case cases[] = {
      {"2", 2.0},          {"0.5", 0.5},      {"100", 100.0},       {"2:1234", 2.0, 1234},
      {"0", 0.0},          {"", std::nullopt}, {"-1", std::nullopt}, {"100.5", std::nullopt},
      {"2:", std::nullopt}, {"2:x", std::nullopt}, {"2%", std::nullopt}, {"nan", std::nullopt},
      {"2:-3", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto plan = parse_fault_plan(c.text);
    // Stops here on a mismatch, so the dereference of `c.percent` below happens only when both
    // sides hold a value.
    ASSERT_EQ(plan.has_value(), c.percent.has_value()) << c.text;
    if (!plan) continue;
    EXPECT_EQ(plan->percent, *c.percent) << c.text;
    EXPECT_EQ(plan->seed, c.seed) << c.text;
  }
}

Reply segment() {
  return Reply{.status = 200, .headers = {{"Content-Type", "video/mp2t"}}, .body = std::string(1000, 'G')};
}

TEST(WithFaultTest, BreaksTheBodyOffAtTheCut) {
  const Reply reset = with_fault(segment(), FaultKind::reset, 300);
  EXPECT_EQ(reset.status, 200);
  EXPECT_EQ(reset.close_after, 300u);
  EXPECT_FALSE(reset.stall_after);

  // A cut of 0 must still set stall_after: an optional holding 0 means a stall before the first
  // body byte, and differs from an empty one.
  const Reply stall = with_fault(segment(), FaultKind::stall, 0);
  EXPECT_EQ(stall.stall_after, 0u);
  EXPECT_FALSE(stall.close_after);
}

TEST(WithFaultTest, AWrongLengthPromisesMoreThanTheBody) {
  // Cut 0 is the edge case: announcing body size plus cut would give 1000 for a 1000-byte body,
  // which promises nothing extra.
  for (std::uint64_t cut : {0u, 1u, 999u}) {
    const Reply lying = with_fault(segment(), FaultKind::wrong_length, cut);
    ASSERT_TRUE(lying.announced_length);
    EXPECT_GT(*lying.announced_length, lying.body.size()) << cut;
    EXPECT_EQ(lying.body, segment().body);
  }
}

TEST(WithFaultTest, ErrorsReplaceTheReply) {
  // The last argument picks the status of a server_error; too_many_requests below is called
  // without it and gives 429.
  const Reply server = with_fault(segment(), FaultKind::server_error, 10, 500);
  EXPECT_EQ(server.status, 500);
  EXPECT_NE(server.body, segment().body);

  const Reply busy = with_fault(segment(), FaultKind::too_many_requests, 10);
  EXPECT_EQ(busy.status, 429);
  const auto retry = std::ranges::find(busy.headers, std::string("Retry-After"),
                                       &std::pair<std::string, std::string>::first);
  ASSERT_NE(retry, busy.headers.end());
  EXPECT_EQ(retry->second, "1");
}

// The optionals are tested for presence, not value, so a stall or close at byte 0 counts as
// spoilt.
bool spoilt(const Reply& reply) {
  return reply.status != 200 || reply.close_after || reply.stall_after || reply.announced_length;
}

// One handler serves the whole run, so outcome i belongs to request i and two runs can be compared
// position by position.
std::vector<bool> run(const OriginFaults& faults, int requests) {
  auto handler = faults.serving(segment());
  std::vector<bool> outcomes;
  for (int i = 0; i < requests; ++i) outcomes.push_back(spoilt(handler(Recorded{.path = "/ep1/seg.ts"})));
  return outcomes;
}

TEST(OriginFaultsTest, NoFaultsServesTheReplyUnchanged) {
  const OriginFaults none(FaultPlan{.percent = 0});
  auto handler = none.serving(segment());
  for (int i = 0; i < 50; ++i) {
    const Reply reply = handler(Recorded{.path = "/ep1/seg.ts"});
    EXPECT_FALSE(spoilt(reply));
    EXPECT_EQ(reply.body, segment().body);
  }
}

TEST(OriginFaultsTest, EveryReplyFailsAtAHundredPercent) {
  const OriginFaults all(FaultPlan{.percent = 100, .seed = 7});
  for (bool failed : run(all, 50)) EXPECT_TRUE(failed);
}

TEST(OriginFaultsTest, TheSeedRepeatsARun) {
  const FaultPlan plan{.percent = 30, .seed = 42};
  // Each run builds a new OriginFaults from the same plan, so both start from the same seed and
  // share no state.
  const auto first = run(OriginFaults(plan), 200);
  const auto second = run(OriginFaults(plan), 200);
  EXPECT_EQ(first, second);
  // Equal runs would prove little if every reply failed or none did. At 30 percent about 60 of 200
  // should fail, so both outcomes must appear.
  EXPECT_NE(std::ranges::count(first, true), 0);
  EXPECT_NE(std::ranges::count(first, false), 0);
}

// Seed 0 stands for "none given", so a drawn seed must not be 0, and a given one is kept as it is.
TEST(OriginFaultsTest, DrawsASeedWhenNoneIsGiven) {
  EXPECT_NE(OriginFaults(FaultPlan{.percent = 2}).seed(), 0u);
  EXPECT_EQ(OriginFaults(FaultPlan{.percent = 2, .seed = 9}).seed(), 9u);
}

}  // namespace
}  // namespace nalvo::testing
