// AniList through the GraphQL fake: what a reply yields, which failures are
// retried and how often, and the bound of the caller's deadline.
#include "portun/src/orvo/upstream/anilist_client.hpp"

#include <gtest/gtest.h>

#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using nalvo::testing::blank_reply;
using nalvo::testing::graphql_data;
using nalvo::testing::graphql_errors;
using nalvo::testing::html_reply;
using nalvo::testing::json_reply;
using nalvo::testing::rate_limited;
using nalvo::testing::Reply;

// The scripts below find this query by its "Media(id:$id)" part, so its spelling and spacing must
// stay the same in both places.
constexpr const char* kTitles = "query($id:Int) { Media(id:$id) { title { romaji english native } synonyms } }";
const nlohmann::json kMedia = {{"title", {{"romaji", "Wan Pisu"}, {"english", "One Piece"}}}, {"synonyms", {"OP"}}};

struct AniListTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();

  // The attempts count requests in total, the first one included. No deadline is set here, and the
  // calls of a test share one state and so its pacing.
  std::optional<nlohmann::json> ask(unsigned attempts = 1, std::optional<std::string> agent = std::nullopt) {
    AniListRequest request{.query = kTitles, .variables = {{"id", 21}}, .user_agent = agent, .attempts = attempts};
    return services.run(post_anilist_query(state->upstream, std::move(request)));
  }
};

TEST_F(AniListTest, TheDataObjectOfAGoodReply) {
  services.anilist.on_query("Media(id:$id)", {graphql_data({{"Media", kMedia}})});
  // What comes back is the content of "data", without the envelope around it.
  EXPECT_EQ(ask(1, "sorel-anime-identity/1.0"), nlohmann::json({{"Media", kMedia}}));
  const auto journal = services.anilist.service().journal();
  const auto& sent = journal.back();
  EXPECT_EQ(sent.method, "POST");
  // The body is compared as parsed JSON, so the order of its members doesn't matter.
  EXPECT_EQ(nlohmann::json::parse(sent.body), nlohmann::json({{"query", kTitles}, {"variables", {{"id", 21}}}}));
  EXPECT_EQ(sent.header("user-agent"), "sorel-anime-identity/1.0");
  EXPECT_EQ(sent.header("content-type"), "application/json");
}

TEST_F(AniListTest, RepliesThatYieldNothing) {
  struct Case {
    const char* what;
    Reply reply;
    std::optional<nlohmann::json> expected;
  };
  // Only an errors array with something in it voids the data beside it; an empty array or a plain
  // text is ignored. The rest yield nothing because the status is an error or no data object can
  // be read.
  const Case cases[] = {
      {"errors beside data", graphql_errors({"Internal Server Error"}, {{"Media", kMedia}}), std::nullopt},
      {"errors with null data", graphql_errors({"Not Found."}), std::nullopt},
      {"empty errors array", json_reply(200, {{"errors", nlohmann::json::array()}, {"data", {{"Media", kMedia}}}}),
       nlohmann::json{{"Media", kMedia}}},
      {"errors not an array", json_reply(200, {{"errors", "oops"}, {"data", {{"Media", kMedia}}}}),
       nlohmann::json{{"Media", kMedia}}},
      {"null data", json_reply(200, {{"data", nullptr}}), std::nullopt},
      {"data not an object", json_reply(200, {{"data", {1, 2}}}), std::nullopt},
      {"not an object", json_reply(200, nlohmann::json::array({1, 2})), std::nullopt},
      {"empty object", json_reply(200, nlohmann::json::object()), std::nullopt},
      {"blank 200", blank_reply(200), std::nullopt},
      {"html 200", html_reply(200), std::nullopt},
      {"404", json_reply(404, {{"errors", {{{"message", "Not Found."}}}}}), std::nullopt},
      {"400", json_reply(400, {{"errors", {{{"message", "Bad query"}}}}}), std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A needle of its own gives each case a separate script and call count. The closing bracket
    // keeps "<case 1>" from also matching "<case 12>".
    const std::string needle = "<case " + std::to_string(++n) + ">";
    services.anilist.on_query(needle, {c.reply});
    // Three attempts are allowed so that the count of one below proves that the reply wasn't
    // retried, and not that the attempts had run out.
    AniListRequest request{.query = "query { " + needle + " }", .attempts = 3};
    EXPECT_EQ(services.run(post_anilist_query(state->upstream, std::move(request))), c.expected) << c.what;
    EXPECT_EQ(services.anilist.calls(needle), 1u) << c.what;  // none of these is retried
  }
}

TEST_F(AniListTest, RateLimitsAndServerErrorsAreRetriedWhileAttemptsRemain) {
  // The first call spends its three attempts on the 429, the 502 and the 500. The good reply is
  // left for the second call, which needs one request, making four. With the fast timings a
  // retry-after of 60 lasts only 60 ms.
  services.anilist.on_query("Media(id:$id)", {rate_limited(60), json_reply(502, {{"errors", nlohmann::json::array()}}),
                                             json_reply(500, {}), graphql_data({{"Media", kMedia}})});
  EXPECT_EQ(ask(3), std::nullopt);
  EXPECT_EQ(services.anilist.calls("Media(id:$id)"), 3u);
  EXPECT_EQ(ask(3), nlohmann::json({{"Media", kMedia}}));
  EXPECT_EQ(services.anilist.calls("Media(id:$id)"), 4u);
}

TEST(AniListRetryWait, ARetryAfterInSecondsReplacesTheStepUpToTheCap) {
  const UpstreamTimings timings;  // the shipped values
  struct Case {
    unsigned attempt;
    std::optional<std::string> retry_after;
    std::chrono::milliseconds wait;
  };
  // Attempts count from 0, and without a usable header the wait is 500 ms, then 1,000 ms. A header
  // made up only of digits replaces that: "2" gives 2 s, "0" no wait at all, and "60" is cut to 10
  // s. A date, a sign, a fraction, an empty value or a trailing newline falls back to the step.
  const Case cases[] = {
      {0, std::nullopt, 500ms},
      {1, std::nullopt, 1'000ms},
      {0, "2", 2s},
      {1, "0", 0s},
      {0, "60", 10s},  // AniList's own value, held to the engine's cap
      {0, "86400", 10s},
      {0, "Wed, 16 Dec 2026 08:00:00 GMT", 500ms},
      {1, "", 1'000ms},
      {0, "-1", 500ms},
      {0, "1.5", 500ms},
      {0, "3\n", 500ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anilist_retry_wait(timings, c.attempt, c.retry_after), c.wait)
        << c.attempt << " " << c.retry_after.value_or("(none)");
  }
}

// AniList's "retry-after: 60" is waited for (as its capped 10 s): a caller
// whose deadline comes sooner gets nothing instead of a retry made too early.
TEST_F(AniListTest, ARetryAfterIsWaitedForBeforeTheRetry) {
  auto timings = orvo_test::Services::fast_timings();
  // The fast timings count a retry-after in milliseconds, which would fit any deadline here.
  // Counted in seconds, 60 is capped to 10 s and overshoots the 6 s allowed.
  timings.anilist_retry_after_unit = 1'000ms;
  auto patient = services.state(8, timings);
  services.anilist.on_query("Media(id:$id)", {rate_limited(60), graphql_data({{"Media", kMedia}})});
  // The deadline is measured on the manual clock, which stands still unless the test moves it. The
  // refusal therefore comes from comparing 10 s with 6 s, without the test sitting through the
  // wait.
  AniListRequest bounded{.query = kTitles, .attempts = 3, .deadline = services.clock->now() + 6s};
  EXPECT_EQ(services.run(post_anilist_query(patient->upstream, std::move(bounded))), std::nullopt);
  EXPECT_EQ(services.anilist.calls("Media(id:$id)"), 1u);

  // Without a retry-after the step's 500 ms fit in the same deadline.
  services.anilist.on_query("<stepping>", {json_reply(503, {{"errors", {{{"message", "Service Unavailable"}}}}}),
                                          graphql_data({{"Media", kMedia}})});
  AniListRequest again{.query = "query { <stepping> }", .attempts = 3, .deadline = services.clock->now() + 6s};
  EXPECT_EQ(services.run(post_anilist_query(patient->upstream, std::move(again))), nlohmann::json({{"Media", kMedia}}));
  EXPECT_EQ(services.anilist.calls("<stepping>"), 2u);
}

// An id AniList does not know is answered 404 with its GraphQL error list:
// a definite "no such record", unlike every other failure.
TEST_F(AniListTest, AnUnknownIdIsNotFoundAndOtherFailuresAreNot) {
  const nlohmann::json not_found = {
      {"errors", {{{"message", "Not Found."}, {"status", 404}, {"locations", {{{"line", 1}, {"column", 17}}}}}}},
      {"data", {{"Media", nullptr}}}};
  struct Case {
    const char* what;
    Reply reply;
    AniListFailure failure;
  };
  // Not found takes both signs together: HTTP status 404 and an entry with status 404 in the error
  // list. A bare 404 page or an error without a status could have other causes and counts as
  // failed, so that it isn't taken for proof that the id doesn't exist.
  const Case cases[] = {
      {"AniList's 404", json_reply(404, not_found), AniListFailure::not_found},
      {"a 404 page", html_reply(404), AniListFailure::failed},
      {"a 404 without a status in its errors", json_reply(404, {{"errors", {{{"message", "Not Found."}}}}}),
       AniListFailure::failed},
      {"a 400 naming a 400", json_reply(400, {{"errors", {{{"message", "Bad query"}, {"status", 400}}}}}),
       AniListFailure::failed},
      {"a rate limit", rate_limited(1), AniListFailure::failed},
      {"a 500", json_reply(500, {{"errors", {{{"message", "Internal Server Error"}, {"status", 500}}}}}),
       AniListFailure::failed},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string needle = "<failure " + std::to_string(++n) + ">";
    services.anilist.on_query(needle, {c.reply});
    // Two attempts let the rate limit and the 500 go through a retry before they are reported as
    // failed.
    AniListRequest request{.query = "query { " + needle + " }", .attempts = 2};
    const auto got = services.run(query_anilist(state->upstream, std::move(request)));
    // Reading error() from a result that holds a value is undefined, so the test has to stop here
    // if the query succeeded.
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error(), c.failure) << c.what;
  }
}

TEST_F(AniListTest, ZeroAttemptsMakeOneRequestAndTimeoutsAreNotRetried) {
  services.anilist.on_query("Media(id:$id)", {json_reply(503, {})});
  // Zero is treated as one: the request is still sent once, and the 503 isn't retried.
  EXPECT_EQ(ask(0), std::nullopt);
  EXPECT_EQ(services.anilist.calls("Media(id:$id)"), 1u);

  auto timings = orvo_test::Services::fast_timings();
  // This timeout runs in real time, unlike the deadlines on the manual clock. The 5 s delay set
  // below is far beyond it, so the reply can't arrive first.
  timings.anilist_timeout = 200ms;
  auto slow_state = services.state(8, timings);
  services.anilist.service().route("POST", "/").reply(200, "{}").delay(5s);
  // With three attempts allowed, a retried timeout would raise the count below from 2 to 4.
  AniListRequest request{.query = kTitles, .attempts = 3};
  EXPECT_EQ(services.run(post_anilist_query(slow_state->upstream, std::move(request))), std::nullopt);
  EXPECT_EQ(services.anilist.service().count("POST", "/"), 2u);  // the 503 above and one timed-out request
}

TEST_F(AniListTest, NothingStartsPastTheCallersDeadline) {
  auto timings = orvo_test::Services::fast_timings();
  timings.anilist_interval = 3600s;  // the next slot lies an hour away
  // The three calls must share this state, since it holds the pacing; a new state would let the
  // second request go at once.
  auto paced = services.state(8, timings);
  services.anilist.on_query("Media(id:$id)", {graphql_data({{"Media", kMedia}})});
  AniListRequest first{.query = kTitles};
  // The first request leaves immediately and moves the next free slot an hour ahead.
  EXPECT_TRUE(services.run(post_anilist_query(paced->upstream, std::move(first))));
  AniListRequest bounded{.query = kTitles, .deadline = services.clock->now() + 6s};
  // The slot lies 3,600 s away and the deadline 6 s, so the call gives up before sending and
  // without waiting.
  EXPECT_EQ(services.run(post_anilist_query(paced->upstream, std::move(bounded))), std::nullopt);
  EXPECT_EQ(services.anilist.calls("Media(id:$id)"), 1u);
  // The refused caller reserved nothing: once the hour has passed the next call goes at once.
  services.clock->advance(3600s);
  // The deadline is taken from the clock after it was advanced. Had the refused call kept a slot,
  // the next free one would still be an hour away, and this call would be refused as well.
  AniListRequest later{.query = kTitles, .deadline = services.clock->now() + 6s};
  EXPECT_TRUE(services.run(post_anilist_query(paced->upstream, std::move(later))));
}

TEST_F(AniListTest, AnUnconfiguredEndpointSendsNothing) {
  // The endpoint table is left empty while the client stays a working one, so the missing address
  // alone keeps the request from being sent.
  auto bare = std::make_shared<MetadataState>(
      MetadataConfig{.endpoints = *Endpoints::with({}), .timings = orvo_test::Services::fast_timings()},
      services.client(), services.clock);
  AniListRequest request{.query = kTitles};
  // A missing endpoint gives the same empty result as a failed request and doesn't throw.
  EXPECT_EQ(services.run(post_anilist_query(bare->upstream, std::move(request))), std::nullopt);
  EXPECT_EQ(services.anilist.service().journal().size(), 0u);
}

}  // namespace
}  // namespace orvo
