// The stream metrics reply: every counter under its member, averages that
// agree with their totals, the breaker entries and the limiter's figures.
#include "velto/src/surface/stream_metrics.hpp"

#include "platform/runtime/runtime.hpp"
#include "velto/tests/surface/stream_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace velto {
namespace {

using nlohmann::json;
namespace http = platform::http;
using std::chrono::seconds;
using Instant = std::chrono::steady_clock::time_point;

std::shared_ptr<EngineState> fresh_engine() {
  return std::make_shared<EngineState>(EngineConfig{}, drevin::new_capacity_limiter(2, 3, 8));
}

const Instant kNow = Instant{} + std::chrono::hours(1);

TEST(StreamMetrics, AFreshEngineReportsZerosInMemberOrder) {
  auto engine = fresh_engine();
  const std::string expected =
      R"({"active_requests":0,"bytes_served":0,)"
      R"("capacity":{"upstream":{"active":0,"limit":3,"maximum":8,"minimum":2,"peak":0,"rejected":0,"waits":0}},)"
      R"("downstream_cancellations":0,"playlist_cache":{"hits":0,"misses":0},)"
      R"("playlist_resolution":{"average_ms":0,"count":0,"total_ms":0},"providers":[],"range_requests":0,)"
      R"("requests":0,"segment_cache":{"coalesced":0,"disk_hits":0,"disk_write_failures":0,"failed_fills":0,)"
      R"("live_joins":0,"memory_hits":0,"misses":0,"partial_fills":0,"prefetches":0},)"
      R"("segment_upstream":{"bytes":0,"download_average_ms":0,"download_total_ms":0,"downloads":0,)"
      R"("ttfb_average_ms":0,"ttfb_samples":0,"ttfb_total_ms":0},"source_cache":{"hits":0,"misses":0},)"
      R"("source_resolution":{"average_ms":0,"count":0,"total_ms":0},)"
      R"("upstream":{"attempts":0,"errors":0,"retries":0,"source_refreshes":0}})";
  EXPECT_EQ(stream_metrics_document(*engine, kNow).dump(), expected);
}

TEST(StreamMetrics, EveryCounterIsPublishedUnderItsPath) {
  auto engine = fresh_engine();
  // Distinct values, and counts of at least 1 so no average hides a count.
  for (std::size_t i = 0; i < kStreamCounterCount; ++i) {
    (engine->stats.*kStreamCounters[i].member).add(100 + i);
  }
  const json doc = stream_metrics_document(*engine, kNow);
  for (std::size_t i = 0; i < kStreamCounterCount; ++i) {
    std::string pointer = "/" + std::string(kStreamCounters[i].path);
    std::replace(pointer.begin(), pointer.end(), '.', '/');
    EXPECT_EQ(doc.at(json::json_pointer(pointer)), 100 + i) << kStreamCounters[i].name;
  }
}

TEST(StreamMetrics, AveragesAreTruncatedQuotientsOfTheirOwnTotals) {
  struct Case {
    std::uint64_t total;
    std::uint64_t count;
    std::uint64_t average;
  };
  const Case cases[] = {{5, 2, 2}, {0, 0, 0}, {7, 0, 0}, {9, 3, 3}, {2, 3, 0}, {~0ull, 1, ~0ull}};
  for (const auto& c : cases) {
    auto engine = fresh_engine();
    auto& s = engine->stats;
    s.source_resolution_total_ms.add(c.total);
    s.source_resolution_count.add(c.count);
    s.playlist_resolution_total_ms.add(c.total);
    s.playlist_resolution_count.add(c.count);
    s.ttfb_total_ms.add(c.total);
    s.ttfb_samples.add(c.count);
    s.download_total_ms.add(c.total);
    s.downloads.add(c.count);
    const json doc = stream_metrics_document(*engine, kNow);
    for (const char* timing : {"source_resolution", "playlist_resolution"}) {
      EXPECT_EQ(doc[timing]["average_ms"], c.average) << timing << " " << c.total << "/" << c.count;
      EXPECT_EQ(doc[timing]["total_ms"], c.total);
      EXPECT_EQ(doc[timing]["count"], c.count);
    }
    EXPECT_EQ(doc["segment_upstream"]["ttfb_average_ms"], c.average);
    EXPECT_EQ(doc["segment_upstream"]["download_average_ms"], c.average);
  }
}

TEST(StreamMetrics, ProviderEntriesShowEachBreaker) {
  auto engine = fresh_engine();
  engine->provider_health.with([](auto& map) {
    map[StreamProvider::FramexMovie0] = ProviderHealth{.open_until = kNow + seconds(1), .errors = 3};
    map[StreamProvider::FramexMovie2] = ProviderHealth{.open_until = kNow, .errors = 4};  // due, not yet cleared
    map[StreamProvider::Megaplay] = ProviderHealth{
        .successes = 5, .missing = 6, .errors = 7, .skipped = 8, .total_ms = 900, .probing = true};
    return 0;
  });
  const json providers = stream_metrics_document(*engine, kNow)["providers"];
  ASSERT_EQ(providers.size(), 3u);
  std::multiset<std::string> rows;
  for (const auto& p : providers) rows.insert(p.dump());
  const std::multiset<std::string> expected = {
      R"({"adapter":"orion","errors":3,"missing":0,"open":true,"probing":false,"provider":"orion",)"
      R"("skipped":0,"successes":0,"total_ms":0})",
      R"({"adapter":"orion","errors":4,"missing":0,"open":false,"probing":false,"provider":"orion",)"
      R"("skipped":0,"successes":0,"total_ms":0})",
      R"({"adapter":"luna","errors":7,"missing":6,"open":false,"probing":true,"provider":"luna",)"
      R"("skipped":8,"successes":5,"total_ms":900})",
  };
  EXPECT_EQ(rows, expected);
}

TEST(StreamMetrics, TheReplyIsCompactJsonNeverStoredAndChangesNothing) {
  auto engine = fresh_engine();
  engine->stats.requests.add(3);
  platform::runtime::Runtime runtime(1);
  auto first = runtime.block_on(build_stream_metrics(engine));
  auto second = runtime.block_on(build_stream_metrics(engine));
  EXPECT_EQ(first.status(), http::Status::ok);
  EXPECT_EQ(first.header(http::Field::content_type), "application/json");
  EXPECT_EQ(first.header(http::Field::cache_control), "no-store, max-age=0");
  const auto& text = std::get<std::string>(first.body);
  EXPECT_EQ(text, std::get<std::string>(second.body));
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(json::parse(text)["requests"], 3);
  EXPECT_EQ(engine->stats.requests.load(), 3u);
}

// Two engines in one process, as tests and restarts make them: what one
// serves shows in its own metrics, never in the other's.
TEST(StreamMetrics, TwoEnginesInOneProcessCountApart) {
  surface_test::StreamFixture busy;
  surface_test::StreamFixture idle;
  const auto source = surface_test::source_with(std::string(surface_test::kOrigin) + "/ep/master.m3u8",
                                                surface_test::master_of({"v0"}));
  busy.only_framex_anime({source});
  busy.playlist("/ep/v0.m3u8", surface_test::media_of({"a.ts"}));
  const auto variant = fmt::format("/stream/anikoto/variant?{}&source_generation={}&variant=0",
                                   surface_test::kQuery, source.generation);
  const auto played = busy.get(variant);
  ASSERT_EQ(surface_test::status_of(played), "200") << played;

  auto metrics_of = [](surface_test::StreamFixture& f) {
    return json::parse(surface_test::body_of(f.get("/stream/metrics")));
  };
  const json busy_doc = metrics_of(busy);
  EXPECT_EQ(busy_doc["requests"], 1);
  EXPECT_EQ(busy_doc["source_cache"]["misses"], 1);
  EXPECT_EQ(busy_doc["playlist_cache"]["misses"], 1);
  EXPECT_GE(busy_doc["upstream"]["attempts"], 1);

  const json idle_doc = metrics_of(idle);
  for (const auto& counter : kStreamCounters) {
    std::string pointer = "/" + std::string(counter.path);
    std::replace(pointer.begin(), pointer.end(), '.', '/');
    EXPECT_EQ(idle_doc.at(json::json_pointer(pointer)), 0) << counter.name;
  }
}

}  // namespace
}  // namespace velto
