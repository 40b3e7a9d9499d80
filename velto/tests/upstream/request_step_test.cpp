/*
 * Tests one upstream request from start to finish: the target check, the host cooldown, sending,
 * retries with a delay, and the mapping of failures to an error kind. Step wires the media client,
 * cooldowns and counters into an UpstreamAccess and sends through it; tests then compare the
 * result with the counters and with what the fake network saw. The three counters matter as much
 * as the answer, since they tell a request that was refused, retried or given up apart from one
 * that simply ended.
 */
#include "velto/tests/support/outbound_fixture.hpp"
#include "velto/src/upstream/request_step.hpp"

#include <gtest/gtest.h>

namespace {

using namespace outbound_test;
using namespace std::chrono_literals;
using nalvo::testing::FakeService;
using velto::StreamErrorKind;

// Expected values are written as {attempts, retries, errors}. The stream operator lets a failed
// comparison print them by name.
struct Counts {
  std::uint64_t attempts, retries, errors;
  friend bool operator==(const Counts&, const Counts&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "{attempts " << c.attempts << ", retries " << c.retries << ", errors " << c.errors << "}";
  }
};

// The order of members matters: access is built from the counters and cooldowns, and cooldowns
// from the table, so each must exist before the next. The media client comes from the base and is
// ready earlier still.
struct Step : Outbound {
  velto::StreamStats stats;
  up::CooldownTable table;
  up::MovyCooldowns cooldowns{{"api.fake-movy.net"}, table};
  // Units of 5 ms in place of real delays keep retries quick: a retry-after of 3 means 15 ms here.
  up::UpstreamAccess access{media, &cooldowns, stats,
                            up::RequestStepConstants{.backoff_base = 5ms, .retry_after_unit = 5ms}};

  Counts counts() const {
    return {stats.upstream_attempts.load(), stats.upstream_retries.load(), stats.upstream_errors.load()};
  }

  std::expected<client::Response, StreamErrorKind> send(std::string url, std::string method = "GET",
                                                        up::SendOptions options = {}) {
    // Builds a new Request at each call, so a retry need not reuse one that was already sent.
    // Strings are captured by value, and an empty result would mean that no request can be built.
    auto recipe = [url, method]() -> std::optional<client::Request> {
      client::Request r;
      r.method = method;
      r.url = url;
      return r;
    };
    return run(up::send_upstream(access, recipe, options));
  }
};

TEST(RequestStep, AnswersAreReturnedWithTheirBodyUnread) {
  Step s;
  FakeService& cdn = s.network.serve({"cdn.fake-media.net"});
  cdn.route("GET", "/ok").reply(200, "hello");
  cdn.route("GET", "/missing").reply(404, "nope");
  cdn.route("GET", "/moved").redirect(301, "/ok");
  auto ok = s.send("https://cdn.fake-media.net/ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // Reading works only after the step has returned, which shows that the body was handed over
  // unread.
  EXPECT_EQ(s.run(ok->body.read_all(100)).value(), "hello");
  auto missing = s.send("https://cdn.fake-media.net/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // Two sends, one attempt each. The 404 counts neither as a retry nor as an error.
  EXPECT_EQ(s.counts(), (Counts{2, 0, 0}));
}

TEST(RequestStep, OverloadAnswersAreRetriedWithBackOff) {
  struct Case {
    const char* name;
    std::vector<int> statuses;  // scripted in order, the last repeating
    const char* method;
    int final_status;
    std::size_t requests;
    Counts counts;
  };
  // A GET, HEAD or OPTIONS meeting 429, 502, 503 or 504 gets up to three tries, so 503 throughout
  // gives {3, 2, 1}, with one error once the tries run out. A later 200 leaves errors at 0. POST,
  // PUT and DELETE are sent once, and their overload answer is returned without counting an error;
  // so is a 500.
  const Case cases[] = {
      {"three 503", {503}, "GET", 503, 3, {3, 2, 1}},
      {"502 then 200", {502, 200}, "GET", 200, 2, {2, 1, 0}},
      {"504 504 200", {504, 504, 200}, "HEAD", 200, 3, {3, 2, 0}},
      {"429 on OPTIONS", {429, 200}, "OPTIONS", 200, 2, {2, 1, 0}},
      {"POST 503", {503}, "POST", 503, 1, {1, 0, 0}},
      {"PUT 502", {502}, "PUT", 502, 1, {1, 0, 0}},
      {"DELETE 429", {429}, "DELETE", 429, 1, {1, 0, 0}},
      {"500 is final", {500}, "GET", 500, 1, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    Step s;
    FakeService& cdn = s.network.serve({"cdn.fake-media.net"});
    auto script = cdn.route(c.method, "/r");
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      // then() starts the next scripted reply, so it is called between replies and not before the
      // first: {502, 200} becomes reply, then, reply.
      if (i) script.then();
      script.reply(c.statuses[i], "body");
    }
    auto response = s.send("https://cdn.fake-media.net/r", c.method);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.final_status) << c.name;
    EXPECT_EQ(cdn.count(c.method, "/r"), c.requests) << c.name;
    EXPECT_EQ(s.counts(), c.counts) << c.name;
  }
}

TEST(RequestStep, RetryAfterSecondsSetTheDelay) {
  // Read with a cap of 10 units, so 120 gives 10. Zero is a real reading and differs from no
  // reading. Unlike the cooldown's reading, a date gives nothing here, and neither does a number
  // past 64 bits.
  const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> readings[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"0", 0}, {"3", 3}, {"+2", 2},
      {"120", 10}, {"18446744073709551615", 10}, {" 2", std::nullopt}, {"2 ", std::nullopt},
      {"2.5", std::nullopt}, {"-1", std::nullopt}, {"Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"18446744073709551616", std::nullopt}, {"\x80", std::nullopt},
  };
  for (const auto& [value, units] : readings) {
    EXPECT_EQ(up::retry_after_units(value, 10), units) << value.value_or("<absent>");
  }

  Step s;
  FakeService& cdn = s.network.serve({"cdn.fake-media.net"});
  // This host is not in the cooldown list, so its 429 is retried and not turned into an error.
  cdn.route("GET", "/later").reply(429).header("retry-after", "3").then().reply(200, "now");
  auto response = s.send("https://cdn.fake-media.net/later");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(s.counts(), (Counts{2, 1, 0}));
}

// A delay that does not fit in what is left of the budget is not waited
// for: the retry is counted, and so is an error, and the answer goes back.
TEST(RequestStep, ARetryThatDoesNotFitTheBudgetIsNotMade) {
  Step s;
  // With the fixture's 5 ms unit, 120 units would take at most 600 ms and fit the 5 s budget, so
  // the case needs real seconds.
  s.access.constants.retry_after_unit = 1s;
  FakeService& cdn = s.network.serve({"cdn.fake-media.net"});
  cdn.route("GET", "/busy").reply(503).header("retry-after", "120");
  auto response = s.send("https://cdn.fake-media.net/busy", "GET", {.timeout = 5s});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(cdn.count("GET", "/busy"), 1u);
  // The retry is counted when it is decided on, before the budget rules it out; hence one request
  // but one retry. The caller still gets the 503 and not an error.
  EXPECT_EQ(s.counts(), (Counts{1, 1, 1}));
}

TEST(RequestStep, TransportFailuresAreRetriedThenReported) {
  Step s;
  // Nothing listens on this port, so each of the three tries fails to connect.
  s.network.route_to_port("refused.fake-media.net", Outbound::closed_port());
  auto refused = s.send("https://refused.fake-media.net/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), StreamErrorKind::Upstream);
  EXPECT_EQ(s.counts(), (Counts{3, 2, 1}));

  // A name with a private address fails inside resolution: a refusal, so
  // it is not asked again (DefinitiveFailuresAreNotAskedAgain).
  Step p;
  p.network.map("private.fake-media.net", {asio::ip::make_address("10.1.2.3")});
  EXPECT_EQ(p.send("https://private.fake-media.net/x").error(), StreamErrorKind::NotFound);
  EXPECT_EQ(p.counts(), (Counts{1, 0, 1}));

  // Methods that change state are sent once.
  Step q;
  q.network.route_to_port("refused.fake-media.net", Outbound::closed_port());
  EXPECT_EQ(q.send("https://refused.fake-media.net/x", "POST").error(), StreamErrorKind::Upstream);
  // An error is counted even without a retry, because no answer came. Compare the POST that gets a
  // 503 above: it has an answer and counts none.
  EXPECT_EQ(q.counts(), (Counts{1, 0, 1}));
}

// A name that does not exist, a refused address, a refused redirect and a
// redirect loop are answers: the same request meets them again, so it is
// made once and the player is told unavailable. A resolver that does not
// answer may answer the next try.
TEST(RequestStep, DefinitiveFailuresAreNotAskedAgain) {
  struct Case {
    const char* name;
    std::string url;
    StreamErrorKind kind;
    Counts counts;
    std::size_t lookups;  // of the name the case leads to
    const char* looked_up;
  };
  // Where the failing name is the one looked up, lookups match attempts: one for a definitive
  // answer, three for a resolver that stays silent. The redirect cases show that a failure at a
  // later hop is classed by its cause, not by the first host having answered. The loop looks its
  // host up once although it asks it repeatedly.
  const Case cases[] = {
      {"no such name", "https://nowhere.fake-media.net/x", StreamErrorKind::NotFound, {1, 0, 1}, 1,
       "nowhere.fake-media.net"},
      {"a resolver that does not answer", "https://mute-dns.fake-media.net/x", StreamErrorKind::Upstream, {3, 2, 1}, 3,
       "mute-dns.fake-media.net"},
      {"a private address", "https://private.fake-media.net/x", StreamErrorKind::NotFound, {1, 0, 1}, 1,
       "private.fake-media.net"},
      {"a redirect to no such name", "https://cdn.fake-media.net/to-nowhere", StreamErrorKind::NotFound, {1, 0, 1}, 1,
       "nowhere.fake-media.net"},
      {"a redirect to a mute resolver", "https://cdn.fake-media.net/to-mute", StreamErrorKind::Upstream, {3, 2, 1}, 3,
       "mute-dns.fake-media.net"},
      {"a redirect loop", "https://cdn.fake-media.net/loop", StreamErrorKind::NotFound, {1, 0, 1}, 1,
       "cdn.fake-media.net"},
      {"a redirect to the loopback", "https://cdn.fake-media.net/to-loopback", StreamErrorKind::NotFound, {1, 0, 1}, 1,
       "cdn.fake-media.net"},
      {"a redirect down to http", "https://cdn.fake-media.net/to-plain", StreamErrorKind::NotFound, {1, 0, 1}, 1,
       "cdn.fake-media.net"},
  };
  for (const auto& c : cases) {
    // Counters and lookup counts start at zero for each case; a shared Step would add them up.
    Step s;
    FakeService& cdn = s.network.serve({"cdn.fake-media.net"});
    s.network.map("private.fake-media.net", {asio::ip::make_address("10.1.2.3")});
    s.network.leave_unanswered("mute-dns.fake-media.net");
    cdn.route("GET", "/to-nowhere").redirect(302, "https://nowhere.fake-media.net/x");
    cdn.route("GET", "/to-mute").redirect(302, "https://mute-dns.fake-media.net/x");
    cdn.route("GET", "/loop").redirect(302, "/loop");
    cdn.route("GET", "/to-loopback").redirect(302, "https://127.0.0.1/x");
    cdn.route("GET", "/to-plain").redirect(302, "http://cdn.fake-media.net/x");
    auto response = s.send(c.url);
    ASSERT_FALSE(response) << c.name;
    EXPECT_EQ(response.error(), c.kind) << c.name;
    EXPECT_EQ(s.counts(), c.counts) << c.name;
    EXPECT_EQ(s.network.lookups(c.looked_up), c.lookups) << c.name;
  }
}

TEST(RequestStep, AnUpstreamThatNeverAnswersSpendsTheBudgetOnce) {
  // Declared before Step, so the listener outlives the client that connects to it.
  nalvo::testing::SilentListener silent;
  Step s;
  s.network.route_to_port("silent.fake-media.net", silent.port());
  auto response = s.send("https://silent.fake-media.net/x", "GET", {.timeout = 400ms});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), StreamErrorKind::Upstream);
  // The first try uses up all 400 ms. A retry is counted but there is no time left to make it,
  // hence one attempt and one retry.
  EXPECT_EQ(s.counts(), (Counts{1, 1, 1}));

  // With a limit per try, each try gives up on its own and the next one runs.
  Step t;
  t.network.route_to_port("silent.fake-media.net", silent.port());
  // Three tries of 150 ms plus short delays stay far below 30 s, so the number of tries ends this
  // and not the budget.
  auto tries = t.send("https://silent.fake-media.net/x", "GET", {.timeout = 30s, .per_try_timeout = 150ms});
  ASSERT_FALSE(tries);
  EXPECT_EQ(t.counts(), (Counts{3, 2, 1}));
}

TEST(RequestStep, RefusedTargetsAreInvalidAndNothingIsSent) {
  Step s;
  FakeService& cdn = s.network.serve({"cdn.fake-media.net"});
  cdn.route("GET", "/x").reply(200);
  std::string port = std::to_string(cdn.port());
  std::uint64_t n = 0;
  // Loopback addresses carry the fake's real port, so a request that slipped through would be
  // answered with 200 and fail the test.
  const std::vector<std::string> urls = {
      "https://127.0.0.1:" + port + "/x",      "https://0x7f.1:" + port + "/x",
      "https://localhost:" + port + "/x",      "https://cdn.fake-media.net:22/x",
      "https://user@cdn.fake-media.net/x",     "ftp://cdn.fake-media.net/x",
      "not a url",
  };
  for (const std::string& url : urls) {
    auto response = s.send(url);
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error(), StreamErrorKind::Invalid) << url;
    ++n;
    // The Step is shared, so attempts grow by one per address: a refused target counts as an
    // attempt, but not as an error. Invalid is kept for the address the caller gave; a redirect to
    // loopback ends as NotFound.
    EXPECT_EQ(s.counts(), (Counts{n, 0, 0})) << url;
  }
  // A recipe that yields no request is treated like a refused target.
  auto unbuildable = s.run(up::send_upstream(s.access, [] { return std::optional<client::Request>(); }));
  EXPECT_EQ(unbuildable.error(), StreamErrorKind::Invalid);
  EXPECT_TRUE(cdn.journal().empty());
  EXPECT_EQ(cdn.connections(), 0u);
}

TEST(RequestStep, CooledHostsFailFastAndOthersRetry) {
  Step s;
  // One service answers for both names, but only api.fake-movy.net is in Step's cooldown list, so
  // a difference in behaviour comes from the name alone.
  FakeService& movy = s.network.serve({"api.fake-movy.net", "lookup.fake-movy.net"});
  // The cooldown reads this as 5 real seconds, not as the 5 ms units used for retry delays, so it
  // is still running at the next send.
  movy.route("GET", "/limited").reply(429).header("retry-after", "5");
  movy.route("GET", "/bad-gateway").reply(502);

  // A 429 from a cooled host starts its cooldown and is not retried.
  EXPECT_EQ(s.send("https://api.fake-movy.net/limited").error(), StreamErrorKind::RateLimited);
  EXPECT_EQ(movy.count("GET", "/limited"), 1u);
  EXPECT_EQ(s.counts(), (Counts{1, 0, 0}));

  // While it cools, nothing is sent to it, whatever the path.
  EXPECT_EQ(s.send("https://api.fake-movy.net/bad-gateway").error(), StreamErrorKind::RateLimited);
  EXPECT_EQ(movy.count("GET", "/bad-gateway"), 0u);
  // The blocked send still counts as an attempt, though nothing reached the host, and adds no
  // error.
  EXPECT_EQ(s.counts(), (Counts{2, 0, 0}));

  // Another host is untouched, and its 502 is retried like any other.
  auto other = s.send("https://lookup.fake-movy.net/bad-gateway");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 502);
  EXPECT_EQ(movy.count("GET", "/bad-gateway"), 3u);
}

TEST(RequestStep, ARedirectIsRecordedAgainstTheAnsweringHost) {
  Step s;
  FakeService& fakes = s.network.serve({"cdn.fake-media.net", "api.fake-movy.net"});
  // Routes are tied to a host name here because one service answers for both, and the test depends
  // on which of them gave the 503.
  fakes.route_for("cdn.fake-media.net", "GET", "/go").redirect(302, "https://api.fake-movy.net/limited");
  fakes.route_for("api.fake-movy.net", "GET", "/limited").reply(503);
  // A 503 from a cooled host starts the cooldown and ends the request as Upstream. Only the final
  // address is in the list; judged by the address first asked for, this would be an ordinary 503
  // and the send below would go out.
  EXPECT_EQ(s.send("https://cdn.fake-media.net/go").error(), StreamErrorKind::Upstream);
  EXPECT_EQ(s.send("https://api.fake-movy.net/other").error(), StreamErrorKind::RateLimited);
  EXPECT_EQ(fakes.count("GET", "/other"), 0u);
}

}  // namespace
