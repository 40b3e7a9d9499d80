// The shared Jikan record: id checks, caching for ten minutes, and one Jikan
// request for any number of concurrent callers.
#include "portun/src/orvo/upstream/jikan_record.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using Fetched = std::expected<nlohmann::json, UpstreamError>;

struct JikanRecordTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();

  Fetched fetch(std::uint64_t id) { return services.run(fetch_jikan_anime(state->upstream, id)); }
};

TEST_F(JikanRecordTest, TheIdMayBeWrittenAsTextOrAWholeFloat) {
  services.jikan.anime(21, {{"mal_id", "21"}, {"title", "One Piece"}});
  services.jikan.anime(22, {{"mal_id", 22.0}});
  EXPECT_EQ((*fetch(21))["data"]["title"], "One Piece");
  EXPECT_TRUE(fetch(22));
}

TEST_F(JikanRecordTest, MismatchesAreRefusedAndNotKept) {
  // Asked for 1, the server answers with record 2. Null data, an empty body and a record without
  // an id end in the same error code.
  services.jikan.anime(1, {{"mal_id", 2}});
  services.jikan.route("/anime/3/full").reply(200, R"({"data":null})");
  services.jikan.route("/anime/4/full").reply(200, "");
  services.jikan.route("/anime/5/full").reply(200, R"({"data":{"title":"no id"}})");
  for (std::uint64_t id : {1, 3, 4, 5}) {
    auto got = fetch(id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error().code(), "mismatch") << id;
  }
  // A second request for id 1 shows that the refusal was not remembered.
  fetch(1);
  EXPECT_EQ(services.jikan.count("/anime/1/full"), 2u);
  EXPECT_EQ(state->upstream.jikan_records.entry_count(), 0u);
}

TEST_F(JikanRecordTest, RecordsAreKeptTenMinutes) {
  services.jikan.anime(21, {{"mal_id", 21}});
  ASSERT_TRUE(fetch(21));
  services.clock->advance(599s);
  ASSERT_TRUE(fetch(21));
  EXPECT_EQ(services.jikan.count("/anime/21/full"), 1u);
  // This reaches 600 s exactly, where the record no longer counts as fresh; at 599 s it was still
  // served without a request.
  services.clock->advance(1s);
  ASSERT_TRUE(fetch(21));
  EXPECT_EQ(services.jikan.count("/anime/21/full"), 2u);
}

TEST_F(JikanRecordTest, TenThousandConcurrentCallersMakeOneRequest) {
  // The delay keeps the one request open while callers pile up behind it. A caller arriving after
  // the reply finds the stored record, so the count holds either way.
  services.jikan.route("/anime/21/full").reply(200, R"({"data":{"mal_id":21}})").delay(100ms);
  std::vector<std::future<Fetched>> callers;
  callers.reserve(10'000);
  for (int i = 0; i < 10'000; ++i) {
    callers.push_back(boost::asio::co_spawn(services.runtime.next_executor(), fetch_jikan_anime(state->upstream, 21),
                                            boost::asio::use_future));
  }
  for (auto& c : callers) {
    auto got = c.get();
    ASSERT_TRUE(got) << got.error().code();
    EXPECT_EQ((*got)["data"]["mal_id"], 21);
  }
  EXPECT_EQ(services.jikan.count("/anime/21/full"), 1u);
  EXPECT_EQ(state->upstream.jikan_records.inflight_keys(), 0u);
}

TEST_F(JikanRecordTest, WhenTheFetchFailsEachWaiterTriesInTurn) {
  // Only the first reply fails. The caller that gets it reports the error and the other makes its
  // own request, hence one success and two requests, whichever of them went first.
  services.jikan.route("/anime/9/full").reply(503, "{}").delay(20ms).then().reply(200, R"({"data":{"mal_id":9}})");
  auto a = boost::asio::co_spawn(services.runtime.executor(), fetch_jikan_anime(state->upstream, 9),
                                 boost::asio::use_future);
  auto b = boost::asio::co_spawn(services.runtime.executor(), fetch_jikan_anime(state->upstream, 9),
                                 boost::asio::use_future);
  auto first = a.get();
  auto second = b.get();
  EXPECT_EQ(first.has_value() + second.has_value(), 1);
  EXPECT_EQ(services.jikan.count("/anime/9/full"), 2u);
}

}  // namespace
}  // namespace orvo
