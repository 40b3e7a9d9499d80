/*
 * Drives the schedule that decides which provider ids are asked next, by hand and without network
 * or clock. The empty id is the default and goes out first; named ids follow once the list has
 * arrived, then the alternates that ended tasks reported. The tests play the caller's part: take
 * ids until none is offered, report each end with its alternates, and stop when the schedule says
 * it is finished.
 */
#include "velto/src/providers/titles/provider_schedule.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velto::titles {
namespace {

using Ids = std::vector<std::string>;

// Takes every id the free slots may ask now.
Ids start_all(ProviderSchedule& schedule) {
  // Each id taken occupies a slot until task_ended is called, so a second call straight after
  // gives nothing.
  Ids out;
  while (auto id = schedule.next_id()) out.push_back(*id);
  return out;
}

TEST(ProviderSchedule, DefaultAloneUntilTheListThenThreeAtOnce) {
  ProviderSchedule schedule;
  EXPECT_EQ(start_all(schedule), Ids{""});
  EXPECT_EQ(start_all(schedule), Ids{});
  schedule.list_arrived({"a", "b", "c", "d", "e"});
  // The default still holds one of three slots, so two of the five ids start. Ending one task
  // frees room for exactly one more, "c".
  EXPECT_EQ(start_all(schedule), (Ids{"a", "b"}));
  EXPECT_EQ(schedule.in_flight(), 3u);
  schedule.task_ended({});
  EXPECT_EQ(start_all(schedule), Ids{"c"});
  EXPECT_FALSE(schedule.finished());
}

TEST(ProviderSchedule, AlternatesWaitForTheListAndFollowIt) {
  ProviderSchedule schedule;
  start_all(schedule);
  schedule.task_ended({"x", "a", "x", ""});
  EXPECT_EQ(start_all(schedule), Ids{});  // the list is not known yet
  EXPECT_FALSE(schedule.finished());
  schedule.list_arrived({"a", "b"});
  EXPECT_EQ(start_all(schedule), (Ids{"a", "b", "x"}));
  // All three tasks name "b" and "y". "b" was already asked and "y" is queued once, so a single id
  // comes out.
  for (int i = 0; i < 3; ++i) schedule.task_ended({"b", "y"});
  EXPECT_EQ(start_all(schedule), Ids{"y"});
  schedule.task_ended({});
  EXPECT_TRUE(schedule.finished());
}

TEST(ProviderSchedule, ALateOrFailedListMeansDefaultAndAlternatesOnly) {
  ProviderSchedule schedule;
  start_all(schedule);
  // An empty list still counts as arrived, which is what releases the waiting alternate "x".
  schedule.list_arrived({});
  schedule.task_ended({"x"});
  EXPECT_EQ(start_all(schedule), Ids{"x"});
  schedule.task_ended({});
  EXPECT_TRUE(schedule.finished());
}

TEST(ProviderSchedule, NeverMoreThanEightIdsHowLongTheListsAre) {
  ProviderSchedule schedule;
  start_all(schedule);
  Ids many;
  // 100000 entries with 50000 distinct names: duplicates and sheer length are both tried.
  for (int i = 0; i < 100000; ++i) many.push_back(fmt::format("p{}", i % 50000));
  schedule.list_arrived(many);
  Ids asked{""};
  while (!schedule.finished()) {
    for (auto& id : start_all(schedule)) asked.push_back(id);
    EXPECT_LE(schedule.in_flight(), ProviderSchedule::kMaxInFlight);
    schedule.task_ended(many);
  }
  // The default counts towards the eight, leaving room for seven names, p0 to p6.
  EXPECT_EQ(asked, (Ids{"", "p0", "p1", "p2", "p3", "p4", "p5", "p6"}));
  EXPECT_LE(schedule.queue().size(), ProviderSchedule::kMaxIds);
}

TEST(ProviderSchedule, AnIdAskedOnceWhereverItIsNamed) {
  ProviderSchedule schedule;
  start_all(schedule);
  schedule.list_arrived({"", "a", "a"});
  EXPECT_EQ(start_all(schedule), Ids{"a"});
  schedule.task_ended({"a", ""});
  schedule.task_ended({"a"});
  EXPECT_EQ(start_all(schedule), Ids{});
  EXPECT_TRUE(schedule.finished());
}

}  // namespace
}  // namespace velto::titles
