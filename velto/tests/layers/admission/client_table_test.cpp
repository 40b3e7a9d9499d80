// The per-client token bucket, the in-flight limits and the cleanup of the
// client table, driven by a clock the test moves.
#include <gtest/gtest.h>

#include "velto/tests/support/admission_support.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using testing::ip;
using testing::ManualClock;

// Admits and lets go at once, as a client whose requests each finish before
// the next starts. Returns how many were admitted before the first refusal.
int admit_in_sequence(AdmissionState& state, const IpAddress& client, int attempts) {
  for (int i = 0; i < attempts; ++i) {
    // The returned permit is a temporary that dies with this condition, so its slot is free again
    // before the next attempt. Only the tokens can therefore stop the sequence, and i is the
    // number admitted so far.
    if (!state.try_admit(client, PermitKind::request)) return i;
  }
  return attempts;
}

TEST(ClientTable, BucketStartsFullAndRefillsAtTheConfiguredRate) {
  ManualClock clock;
  auto state = make_admission_state({}, clock.clock());
  const auto client = ip("192.0.2.1");
  // The 1000 attempts exceed any burst used here, so the count is set by the bucket and not by the
  // loop. Each call also leaves the bucket empty for the next step: 1 s at 100 per second then
  // gives 100 and 250 ms gives 25.
  EXPECT_EQ(admit_in_sequence(*state, client, 1000), 400);

  clock.advance(1s);
  EXPECT_EQ(admit_in_sequence(*state, client, 1000), 100);
  clock.advance(250ms);
  EXPECT_EQ(admit_in_sequence(*state, client, 1000), 25);
  // Long idleness fills the bucket only up to the burst.
  clock.advance(1h);
  // An hour would be worth 360000 tokens at this rate; the cap keeps it at 400.
  EXPECT_EQ(admit_in_sequence(*state, client, 1000), 400);
}

TEST(ClientTable, RefusalRefillsButTakesNothing) {
  ManualClock clock;
  auto state = make_admission_state({.requests_per_second = 1, .burst = 2}, clock.clock());
  const auto client = ip("192.0.2.1");
  EXPECT_EQ(admit_in_sequence(*state, client, 5), 2);
  clock.advance(500ms);
  EXPECT_FALSE(state->try_admit(client, PermitKind::request));
  auto bucket = state->bucket(client);
  ASSERT_TRUE(bucket);
  // Half a second at 1 per second adds 0.5, too little for a request. The refusal stores that
  // fraction and moves last_refill along, so the next half second completes a whole token. Losing
  // the fraction would make the final admission fail.
  EXPECT_DOUBLE_EQ(bucket->tokens, 0.5);
  EXPECT_EQ(bucket->last_refill, clock.clock()());
  EXPECT_EQ(bucket->in_flight[0], 0u);
  clock.advance(500ms);
  EXPECT_TRUE(state->try_admit(client, PermitKind::request));
}

TEST(ClientTable, ClocksThatGoBackwardsRefillNothing) {
  ManualClock clock;
  auto state = make_admission_state({.requests_per_second = 10, .burst = 1}, clock.clock());
  const auto client = ip("192.0.2.1");
  EXPECT_TRUE(state->try_admit(client, PermitKind::request));
  clock.advance(-5s);
  EXPECT_FALSE(state->try_admit(client, PermitKind::request));
  // The clock went back 5 s at 10 per second; the elapsed time must count as zero, not take 50
  // tokens away.
  EXPECT_DOUBLE_EQ(state->bucket(client)->tokens, 0.0);
}

TEST(ClientTable, ClientsHaveTheirOwnBucketsAndMappedFormsAreOtherClients) {
  ManualClock clock;
  auto state = make_admission_state({.burst = 1}, clock.clock());
  EXPECT_TRUE(state->try_admit(ip("10.0.0.1"), PermitKind::request));
  EXPECT_FALSE(state->try_admit(ip("10.0.0.1"), PermitKind::request));
  EXPECT_TRUE(state->try_admit(ip("::ffff:10.0.0.1"), PermitKind::request));
  EXPECT_TRUE(state->try_admit(ip("10.0.0.2"), PermitKind::request));
}

TEST(ClientTable, InFlightLimitHoldsWithTokensLeftUntilAPermitIsDropped) {
  ManualClock clock;
  auto state = make_admission_state({}, clock.clock());
  const auto client = ip("192.0.2.7");
  std::vector<std::shared_ptr<ClientPermit>> held;
  for (int i = 0; i < 64; ++i) held.push_back(state->try_admit(client, PermitKind::request));
  EXPECT_TRUE(std::ranges::all_of(held, [](const auto& p) { return p != nullptr; }));
  EXPECT_FALSE(state->try_admit(client, PermitKind::request));
  // The 65th attempt failed for want of a slot and cost no token, leaving 400 - 64 = 336.
  EXPECT_DOUBLE_EQ(state->bucket(client)->tokens, 400.0 - 64.0);

  // A permit is one slot however many handles it has.
  auto copy = held.back();
  held.pop_back();
  EXPECT_FALSE(state->try_admit(client, PermitKind::request));
  // This drops the last handle to the permit, and only then is the slot given back.
  copy.reset();
  EXPECT_EQ(state->bucket(client)->in_flight[0], 63u);
  EXPECT_TRUE(state->try_admit(client, PermitKind::request));
}

TEST(ClientTable, WebsocketsAndRequestsHaveSeparateSlots) {
  ManualClock clock;
  auto state = make_admission_state({}, clock.clock());
  const auto client = ip("192.0.2.8");
  std::vector<std::shared_ptr<ClientPermit>> held;
  for (int i = 0; i < 16; ++i) held.push_back(state->try_admit(client, PermitKind::websocket));
  EXPECT_FALSE(state->try_admit(client, PermitKind::websocket));
  // Both kinds together use 80 of the 400 tokens, so the refusals around this loop come from the
  // slot limits alone.
  for (int i = 0; i < 64; ++i) {
    auto permit = state->try_admit(client, PermitKind::request);
    ASSERT_TRUE(permit) << i;
    held.push_back(std::move(permit));
  }
  EXPECT_FALSE(state->try_admit(client, PermitKind::request));
  EXPECT_FALSE(state->try_admit(client, PermitKind::websocket));
  const auto bucket = state->bucket(client);
  EXPECT_EQ(bucket->in_flight[0], 64u);
  EXPECT_EQ(bucket->in_flight[1], 16u);
  held.clear();
  EXPECT_EQ(state->bucket(client)->in_flight, (std::array<std::uint64_t, 2>{0, 0}));
}

TEST(ClientTable, PermitsOutliveTheLayerThatIssuedThem) {
  ManualClock clock;
  auto state = make_admission_state({}, clock.clock());
  std::weak_ptr<AdmissionState> weak = state;
  auto permit = state->try_admit(ip("192.0.2.9"), PermitKind::request);
  state.reset();
  // The permit itself keeps the state alive, so giving back its slot later still finds the table
  // it belongs to.
  EXPECT_FALSE(weak.expired());
  permit.reset();
  EXPECT_TRUE(weak.expired());
}

IpAddress nth_address(std::uint32_t n) { return boost::asio::ip::address_v4(0x0A000000u + n); }

TEST(ClientTable, FullTableRefusesNewcomersUntilASweepFreesIdleEntries) {
  ManualClock clock;
  auto state = make_admission_state({}, clock.clock());
  // This must equal the table's default limit, or the newcomer would find room and the refusals
  // below would not happen.
  constexpr std::uint32_t kMax = 16384;
  // Each permit is dropped at once, so these entries are idle from time zero on.
  for (std::uint32_t i = 0; i < kMax - 1; ++i) ASSERT_TRUE(state->try_admit(nth_address(i), PermitKind::request));
  // One client keeps a request in flight the whole time.
  auto busy = state->try_admit(nth_address(kMax - 1), PermitKind::request);
  ASSERT_TRUE(busy);
  ASSERT_EQ(state->tracked_clients(), kMax);

  const auto newcomer = ip("203.0.113.1");
  clock.advance(30s);
  EXPECT_FALSE(state->try_admit(newcomer, PermitKind::request));  // swept, nothing idle long enough
  EXPECT_FALSE(state->bucket(newcomer));
  EXPECT_EQ(state->tracked_clients(), kMax);
  // Known clients are still served while the table is full.
  EXPECT_TRUE(state->try_admit(nth_address(0), PermitKind::request));

  clock.advance(29s + 500ms);
  EXPECT_FALSE(state->try_admit(newcomer, PermitKind::request));  // idle 59 whole seconds
  clock.advance(700ms);
  // Idle for 60 s now, but the last sweep was less than a whole second ago.
  EXPECT_FALSE(state->try_admit(newcomer, PermitKind::request));
  clock.advance(300ms);
  // The clock stands at 60.5 s, a full second after the sweep at 59.5 s, so a new sweep may run.
  // It drops the entries idle since zero, but keeps the busy client for its open request and
  // address 0, idle for only 30.5 s. With the newcomer that makes three.
  EXPECT_TRUE(state->try_admit(newcomer, PermitKind::request));
  EXPECT_EQ(state->tracked_clients(), 3u);
  EXPECT_TRUE(state->bucket(nth_address(kMax - 1)));
  EXPECT_TRUE(state->bucket(nth_address(0)));
}

TEST(ClientTable, IdleTimeGrowsWithTheTimeToRefillTheBucket) {
  // 120 tokens at 1 per second: an entry is forgotten only after 120 s.
  ManualClock clock;
  auto state = make_admission_state({.requests_per_second = 1, .burst = 120}, clock.clock(),
                                    {.max_tracked_clients = 2});
  ASSERT_TRUE(state->try_admit(ip("10.0.0.1"), PermitKind::request));
  ASSERT_TRUE(state->try_admit(ip("10.0.0.2"), PermitKind::request));
  // The usual 60 s have long passed, but forgetting a client before its bucket is full again would
  // hand it a fresh burst too early.
  clock.advance(119s);
  EXPECT_FALSE(state->try_admit(ip("10.0.0.3"), PermitKind::request));
  clock.advance(1s);
  EXPECT_TRUE(state->try_admit(ip("10.0.0.3"), PermitKind::request));
  // Both old entries were swept at 120 s, so only the newcomer is left.
  EXPECT_EQ(state->tracked_clients(), 1u);
}

TEST(ClientTable, ConcurrentAdmissionsNeverExceedTheLimit) {
  // The four threads make 8000 attempts in all, far below the burst, so the tokens never run out.
  auto state = make_admission_state({.burst = 1'000'000, .max_in_flight = {8, 16}});
  const auto client = ip("192.0.2.50");
  std::atomic<int> held{0};
  std::atomic<int> worst{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (auto permit = state->try_admit(client, PermitKind::request)) {
          const int now = ++held;
          int seen = worst.load();
          // A failed exchange reloads seen, so the loop ends either when now is stored or when
          // another thread has stored a value at least as high; worst never goes down.
          while (now > seen && !worst.compare_exchange_weak(seen, now)) {
          }
          // The counter goes up after the permit is obtained and down before it is released, so
          // held never exceeds the number of permits really out.
          --held;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(worst.load(), 8);
  EXPECT_EQ(state->bucket(client)->in_flight[0], 0u);
}

}  // namespace
}  // namespace velto
