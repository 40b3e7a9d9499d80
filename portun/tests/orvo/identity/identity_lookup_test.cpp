// The cached identity lookup: a day for an identity, 15 s for an identity
// whose lookups failed and for a failure, one resolution for identical
// lookups that meet, and the limiter in front of all outside work.
#include "portun/src/orvo/identity/identity_lookup.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nalvo::testing::graphql_data;

// Drives the cached identity lookup against fake services and a clock moved by hand, and judges it
// by request counts and by the counters of the cache, the failure markers and the limiter. Within
// a test, lookup() runs on one shared MetadataState, so a second lookup meets whatever the first
// one left behind. The tests that need a full limiter build a state of their own and hold permits
// on it. The remaining ones start several lookups at once, or cancel one halfway, and check that
// nothing stays in flight.
constexpr const char* kById = "Media(id:$id, type:ANIME)";
constexpr const char* kSearch = "Page(perPage:10)";

const json kMedia = {{"id", 21}, {"idMal", 21}, {"title", {{"romaji", "ONE PIECE"}}}, {"format", "TV"}};

struct IdentityLookupTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();

  static ResolveRequest request(const char* body) { return *parse_resolve_request(json::parse(body)); }
  std::optional<AnimeIdentity> lookup(const char* body) {
    // The parsed request is a named local, so it outlives the coroutine that run() drives to its
    // end, even if that coroutine only keeps a reference to it.
    const auto parsed = request(body);
    return services.run(resolve_identity_cached(*state, parsed));
  }
};

TEST_F(IdentityLookupTest, AnIdentityIsKeptADay) {
  services.anilist.on_query(kById, {graphql_data({{"Media", kMedia}})});
  services.jikan.anime(21, {{"mal_id", 21}, {"title", "One Piece"}});
  ASSERT_TRUE(lookup(R"({"anilist_id":21,"title":"One Piece"})"));
  // The count after the first resolution is the baseline; an unchanged count later means the
  // answer came from the cache.
  const auto calls = services.anilist.calls(kById);
  // Same key: the title differs only in case and spaces, the id in its member.
  const auto again = lookup(R"({"ids":{"anilist":"21"},"title":" one piece "})");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->titles.front(), "One Piece");
  EXPECT_EQ(services.anilist.calls(kById), calls);
  // A day is 86,400 s. At 86,399 s the entry still answers, and one second later, at an age of
  // exactly a day, the lookup goes out again.
  services.clock->advance(86'399s);
  EXPECT_TRUE(lookup(R"({"anilist_id":21,"title":"One Piece"})"));
  EXPECT_EQ(services.anilist.calls(kById), calls);
  services.clock->advance(1s);
  EXPECT_TRUE(lookup(R"({"anilist_id":21,"title":"One Piece"})"));
  EXPECT_EQ(services.anilist.calls(kById), calls + 1);
  // The renewed identity takes the place of the expired one under the same key, so there is one
  // entry and not two.
  EXPECT_EQ(state->identity.entry_count(), 1u);
}

TEST_F(IdentityLookupTest, AnIdentityWhoseLookupsFailedIsKeptOnly15Seconds) {
  // The replies are given in turn: the first has no record, the second has one. Which of them an
  // identity was built from shows in its warnings and its MAL id.
  services.anilist.on_query(kById, {graphql_data({{"Media", nullptr}}), graphql_data({{"Media", kMedia}})});
  const auto first = lookup(R"({"anilist_id":21})");
  ASSERT_TRUE(first);
  // The request's own id is enough for an identity even when its lookup gives nothing; the warning
  // tells it from a complete one.
  EXPECT_EQ(first->mapping_warnings.size(), 1u);
  EXPECT_TRUE(lookup(R"({"anilist_id":21})"));
  EXPECT_EQ(services.anilist.calls(kById), 1u);
  // At an age of exactly 15 s the entry no longer answers, so the second reply is read and its
  // idMal 21 arrives as the text "21".
  services.clock->advance(15s);
  const auto later = lookup(R"({"anilist_id":21})");
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->mapping_warnings.empty());
  EXPECT_EQ(later->ids["mal"], "21");
  EXPECT_EQ(services.anilist.calls(kById), 2u);
}

TEST_F(IdentityLookupTest, AFailureIsRemembered15Seconds) {
  services.anilist.on_query(kSearch, {graphql_data({{"Page", {{"media", json::array()}}}})});
  EXPECT_FALSE(lookup(R"({"title":"Nothing"})"));
  // Both services are counted, so a repeated search at either of them would show.
  const auto requests = services.anilist.service().journal().size() + services.kitsu.service().journal().size();
  services.clock->advance(14s);
  // The lower-case title finds the marker left by "Nothing", because the key ignores case.
  EXPECT_FALSE(lookup(R"({"title":"nothing"})"));
  EXPECT_EQ(services.anilist.service().journal().size() + services.kitsu.service().journal().size(), requests);
  // Markers live in their own store, under a key derived from the cache key of the same request.
  EXPECT_TRUE(state->failures.contains(identity_failure_key(identity_cache_key(request(R"({"title":"Nothing"})")))));
  services.clock->advance(1s);
  EXPECT_FALSE(lookup(R"({"title":"Nothing"})"));
  EXPECT_GT(services.anilist.service().journal().size(), 1u);
}

TEST_F(IdentityLookupTest, IdenticalLookupsThatMeetResolveOnce) {
  auto slow = graphql_data({{"Media", kMedia}});
  // The delay keeps the first resolution under way while the other three lookups start. With an
  // immediate reply they could be served from the finished cache entry, and the single call would
  // prove nothing about lookups that meet.
  slow.delay = 100ms;
  services.anilist.on_query(kById, {slow});
  const auto parsed = request(R"({"anilist_id":21})");
  std::vector<std::future<std::optional<AnimeIdentity>>> lookups;
  for (int i = 0; i < 4; ++i) {
    lookups.push_back(
        boost::asio::co_spawn(services.runtime.executor(), resolve_identity_cached(*state, parsed), boost::asio::use_future));
  }
  // get() blocks until that lookup is done and rethrows what it threw, so the counters below are
  // read after all four have ended.
  for (auto& f : lookups) EXPECT_TRUE(f.get());
  EXPECT_EQ(services.anilist.calls(kById), 1u);
  EXPECT_EQ(state->identity.inflight_keys(), 0u);
}

TEST_F(IdentityLookupTest, ALimiterThatStaysFullGivesNothingAndAMarker) {
  auto full = services.state(0);
  // A permit occupies its place for as long as it exists. The vector keeps the limiter full until
  // it is cleared or the test ends.
  std::vector<UpstreamPermit> held;
  for (std::uint64_t i = 0; i < full->limiter->limit(); ++i) {
    held.push_back(*services.run(admit_upstream(*full->limiter, 1s)));
  }
  const auto parsed = request(R"({"anilist_id":21})");
  // With a wait of 0 s the lookup is refused at once instead of waiting for a place that the held
  // permits would not free.
  const auto got = services.run(resolve_identity_cached(*full, parsed, {.admission_wait = 0s}));
  EXPECT_FALSE(got);
  EXPECT_EQ(full->limiter->rejected(), 1u);
  // The refused lookup leaves no place taken: the pending count is still just the held permits.
  EXPECT_EQ(full->limiter->pending(), full->limiter->limit());
  EXPECT_TRUE(full->failures.contains(identity_failure_key(identity_cache_key(parsed))));
  // Admission comes before the request, so a refused lookup does not reach AniList.
  EXPECT_EQ(services.anilist.calls(kById), 0u);
}

TEST_F(IdentityLookupTest, AnAbandonedLookupStoresNothingAndGivesEverythingBack) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto slow = graphql_data({{"Media", kMedia}});
  // The reply would take 2000 ms and the timer ends after 50 ms, so the lookup is cancelled while
  // its request is still open.
  slow.delay = 2000ms;
  services.anilist.on_query(kById, {slow});
  const auto parsed = request(R"({"anilist_id":21})");
  // The coroutine uses the captures of this lambda after it first suspends, so the lambda has to
  // be a named object that lives until run() returns.
  auto abandoned = [&]() -> boost::asio::awaitable<void> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 50ms);
    // The operator cancels the slower side and waits until it has ended. The lookup has therefore
    // unwound completely when the counters are checked.
    co_await (resolve_identity_cached(*state, parsed) || timer.async_wait(boost::asio::use_awaitable));
  };
  services.run(abandoned());
  EXPECT_EQ(state->limiter->pending(), 0u);
  EXPECT_EQ(state->limiter->active(), 0u);
  EXPECT_EQ(state->identity.entry_count(), 0u);
  // Being cancelled is not a failure. A marker here would turn away the next lookup of the same
  // anime for 15 s.
  EXPECT_EQ(state->failures.entry_count(), 0u);
  EXPECT_EQ(state->identity.inflight_keys(), 0u);
}

TEST_F(IdentityLookupTest, AFailureKeepsItsReasonWhileRemembered) {
  auto full = services.state(0);
  std::vector<UpstreamPermit> held;
  for (std::uint64_t i = 0; i < full->limiter->limit(); ++i) {
    held.push_back(*services.run(admit_upstream(*full->limiter, 1s)));
  }
  const auto busy = request(R"({"anilist_id":21})");
  for (int i = 0; i < 2; ++i) {  // refused now, then remembered
    const auto got = services.run(resolve_identity_outcome(*full, busy, {.admission_wait = 0s}));
    ASSERT_FALSE(got) << i;
    EXPECT_EQ(got.error().kind, UpstreamErrorKind::capacity) << i;
  }
  // One refusal is one remembered failure, as the metrics count it.
  EXPECT_EQ(full->failures.entry_count(), 1u);
  // The marker stores the kind of failure, which is how a repeated lookup can still report
  // capacity and not a title that was not found.
  EXPECT_EQ(full->failures.get(identity_failure_key(identity_cache_key(busy))), FailureMark::capacity);
  // Gives the places back so that the title search below is admitted. The marker for the first
  // request stands until the clock moves.
  held.clear();
  services.anilist.on_query(kSearch, {graphql_data({{"Page", {{"media", json::array()}}}})});
  const auto unknown = request(R"({"title":"Nothing"})");
  for (int i = 0; i < 2; ++i) {
    // The first pass searches and finds nothing. The second reports the same reason, unresolved,
    // so a marker of this kind is told apart from a capacity one.
    const auto got = services.run(resolve_identity_outcome(*full, unknown));
    ASSERT_FALSE(got) << i;
    EXPECT_EQ(got.error().kind, UpstreamErrorKind::unresolved) << i;
  }
  // Once the limiter has room again and the marker is gone, the lookup runs and clears the marker.
  services.clock->advance(15s);
  services.anilist.on_query(kById, {graphql_data({{"Media", kMedia}})});
  EXPECT_TRUE(services.run(resolve_identity_outcome(*full, busy)));
  const auto key = identity_cache_key(busy);
  EXPECT_FALSE(full->failures.contains(identity_failure_key(key)));
}

}  // namespace
}  // namespace orvo
