// Settings from the environment, who the client is behind trusted proxies,
// who may read the metrics, and which kind of slot a request takes.
#include <gtest/gtest.h>

#include "velto/tests/support/admission_support.hpp"

namespace velto {
namespace {

using testing::env_of;
using testing::Headers;
using testing::ip;
using testing::request;

// An empty environment gives the limits that other tests rely on without setting them: a burst of
// 400 at 100 tokens per second, 64 requests and 16 websockets at a time.
TEST(AdmissionSettings, DefaultsWithAnEmptyEnvironment) {
  const auto s = load_admission_settings(env_of({}));
  EXPECT_EQ(s.requests_per_second, 100u);
  EXPECT_EQ(s.burst, 400u);
  EXPECT_EQ(s.max_in_flight[0], 64u);
  EXPECT_EQ(s.max_in_flight[1], 16u);
  EXPECT_TRUE(s.trusted_proxies.empty());
  EXPECT_FALSE(s.metrics_token);
}

// All four values differ from each other and from the defaults, so a variable wired to the wrong
// limit would show up.
TEST(AdmissionSettings, EachNumberFeedsItsLimit) {
  const auto s = load_admission_settings(env_of({{"VELTO_CLIENT_REQUESTS_PER_SECOND", "7"},
                                                 {"VELTO_CLIENT_BURST", "9"},
                                                 {"VELTO_CLIENT_CONCURRENCY", "3"},
                                                 {"VELTO_CLIENT_WEBSOCKETS", "2"}}));
  EXPECT_EQ(s.requests_per_second, 7u);
  EXPECT_EQ(s.burst, 9u);
  // Index 0 is the limit for requests and index 1 the one for websockets, the same order as in a
  // bucket's in_flight.
  EXPECT_EQ(s.max_in_flight, (std::array<std::uint64_t, 2>{3, 2}));
}

// A value that is not a plain positive decimal number falls back to the default of 400 instead of
// failing the load. A leading plus and leading zeros are accepted, so "007" is 7, while "000" is
// still zero and counts as unset. The largest 64-bit value is kept and one more overflows to the
// default.
TEST(AdmissionSettings, NumbersParseStrictlyAndZeroMeansUnset) {
  struct Case {
    std::string value;
    std::uint64_t burst;
  };
  const std::vector<Case> cases = {
      {"0", 400},   {"-5", 400},  {" 10", 400}, {"10 ", 400}, {"ten", 400},
      {"", 400},    {"+", 400},   {"1e3", 400}, {"+10", 10},  {"10", 10},
      {"000", 400}, {"007", 7},   {"\xFF", 400},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", 400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(load_admission_settings(env_of({{"VELTO_CLIENT_BURST", c.value}})).burst, c.burst)
        << "value \"" << c.value << "\"";
  }
}

TEST(AdmissionSettings, TrustedProxiesKeepOnlyBareAddresses) {
  struct Case {
    std::string list;
    std::vector<std::string> trusted;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1, ::1,foo,,10.0.0.2:80", {"10.0.0.1", "::1"}},
      {"", {}},
      {" , ,", {}},
      {"[::1],10.0.0.0/8,fe80::1%eth0,010.0.0.1,1.2.3", {}},
      // Unicode white space around an item is trimmed too.
      {"\xC2\xA0" "192.0.2.1\xE3\x80\x80,\t2001:db8::5\n", {"192.0.2.1", "2001:db8::5"}},
      {"::ffff:10.0.0.1", {"::ffff:10.0.0.1"}},
  };
  for (const auto& c : cases) {
    const auto s = load_admission_settings(env_of({{"VELTO_TRUSTED_PROXIES", c.list}}));
    std::vector<IpAddress> want;
    for (const auto& a : c.trusted) want.push_back(ip(a));
    EXPECT_EQ(s.trusted_proxies, want) << "list \"" << c.list << "\"";
  }
  // The mapped form is a different address from the plain one.
  EXPECT_NE(parse_trusted_proxies("::ffff:10.0.0.1").front(), ip("10.0.0.1"));
  // A list that is not UTF-8 is no list at all.
  EXPECT_TRUE(load_admission_settings(env_of({{"VELTO_TRUSTED_PROXIES", "10.0.0.1,\xFF"}}))
                  .trusted_proxies.empty());
}

// Spaces around the token are kept as part of it. An empty or non-UTF-8 value counts as no token,
// which puts metrics access back on the rule for local callers.
TEST(AdmissionSettings, TokenIsTakenVerbatim) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},        {"\xFF\xFE", std::nullopt},
      {"s3cret", "s3cret"},         {" s3cret ", " s3cret "},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env;
    if (c.value) env["VELTO_METRICS_TOKEN"] = *c.value;
    EXPECT_EQ(load_admission_settings(env_of(env)).metrics_token, c.token);
  }
}

TEST(ClientAddress, ForwardedForIsWalkedOnlyThroughTrustedProxies) {
  struct Case {
    std::string label;
    std::vector<std::string> trusted;
    std::string peer;
    std::optional<std::string> forwarded_for;
    std::string client;
  };
  const std::vector<Case> cases = {
      {"untrusted peer forges the header", {"10.0.0.1"}, "198.51.100.1", "203.0.113.9", "198.51.100.1"},
      {"no trusted proxies at all", {}, "10.0.0.1", "203.0.113.9", "10.0.0.1"},
      {"trusted peer, one hop", {"10.0.0.1"}, "10.0.0.1", "203.0.113.9, 10.0.0.1", "203.0.113.9"},
      {"trusted peer, client only", {"10.0.0.1"}, "10.0.0.1", "203.0.113.9", "203.0.113.9"},
      {"stops at the first untrusted address", {"10.0.0.1"}, "10.0.0.1",
       "junk, 198.51.100.7", "198.51.100.7"},
      {"bad item before reaching untrusted", {"10.0.0.1"}, "10.0.0.1", "198.51.100.7, junk", "10.0.0.1"},
      {"chain of trusted hops", {"10.0.0.1", "10.0.0.2"}, "10.0.0.1",
       "203.0.113.5, 10.0.0.2", "203.0.113.5"},
      {"left-most even when trusted", {"10.0.0.1", "10.0.0.2"}, "10.0.0.1", "10.0.0.2", "10.0.0.2"},
      {"spoofed prefix is not reached", {"10.0.0.1"}, "10.0.0.1", "1.1.1.1, 203.0.113.9", "203.0.113.9"},
      {"missing header", {"10.0.0.1"}, "10.0.0.1", std::nullopt, "10.0.0.1"},
      {"empty header", {"10.0.0.1"}, "10.0.0.1", "", "10.0.0.1"},
      {"empty item", {"10.0.0.1"}, "10.0.0.1", "203.0.113.9,,", "10.0.0.1"},
      {"port is not an address", {"10.0.0.1"}, "10.0.0.1", "203.0.113.9:443", "10.0.0.1"},
      {"non-ASCII value", {"10.0.0.1"}, "10.0.0.1", "203.0.113.9\xC2\xA0", "10.0.0.1"},
      {"tab around an item", {"10.0.0.1"}, "10.0.0.1", "\t203.0.113.9\t", "203.0.113.9"},
      {"IPv6 hop", {"::1"}, "::1", "2001:db8::7", "2001:db8::7"},
      {"mapped peer is not the trusted v4", {"10.0.0.1"}, "::ffff:10.0.0.1", "203.0.113.9",
       "::ffff:10.0.0.1"},
  };
  for (const auto& c : cases) {
    std::vector<IpAddress> trusted;
    for (const auto& a : c.trusted) trusted.push_back(ip(a));
    Headers headers;
    // A missing header and an empty one are separate cases, so the header is added only when the
    // case has a value.
    if (c.forwarded_for) headers.emplace_back("x-forwarded-for", *c.forwarded_for);
    EXPECT_EQ(resolve_client_addr(trusted, ip(c.peer), request("/stream/x", headers)), ip(c.client))
        << c.label;
  }
}

TEST(ClientAddress, OnlyTheFirstForwardedForHeaderCounts) {
  const std::vector<IpAddress> trusted = {ip("10.0.0.1")};
  auto req = request("/x", {{"x-forwarded-for", "203.0.113.1"}, {"x-forwarded-for", "203.0.113.2"}});
  EXPECT_EQ(resolve_client_addr(trusted, ip("10.0.0.1"), req), ip("203.0.113.1"));
  // Other forwarding headers never name the client.
  auto other = request("/x", {{"x-real-ip", "203.0.113.3"}, {"forwarded", "for=203.0.113.4"}});
  EXPECT_EQ(resolve_client_addr(trusted, ip("10.0.0.1"), other), ip("10.0.0.1"));
}

TEST(MetricsAccess, WithoutATokenOnlyPlainLocalCallers) {
  struct Case {
    std::string client;
    Headers headers;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", {}, true},
      {"127.8.9.10", {}, true},
      {"::1", {}, true},
      {"::ffff:127.0.0.1", {}, false},
      {"192.0.2.1", {}, false},
      {"127.0.0.1", {{"x-real-ip", "127.0.0.1"}}, false},
      {"127.0.0.1", {{"x-forwarded-for", ""}}, false},
      {"127.0.0.1", {{"forwarded", "for=127.0.0.1"}}, false},
      // Without a token the authorization header is irrelevant.
      {"192.0.2.1", {{"authorization", "Bearer anything"}}, false},
  };
  auto state = make_admission_state({});
  for (const auto& c : cases) {
    EXPECT_EQ(metrics_access_allowed(*state, ip(c.client), request("/metrics", c.headers)), c.allowed)
        << c.client << " with " << c.headers.size() << " header(s)";
  }
}

// The scheme is case-sensitive, exactly one space follows it, and the rest must equal the token in
// full. Shorter, longer and differently cased values all fail, as does a missing header.
TEST(MetricsAccess, WithATokenOnlyTheExactBearerValue) {
  struct Case {
    std::optional<std::string> authorization;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"Bearer s3cret-token", true},
      {"bearer s3cret-token", false},
      {"Bearer  s3cret-token", false},
      // A value's trailing white space never reaches the layer (the parser
      // drops it), so anything after the token stands for it here.
      {"Bearer s3cret-token x", false},
      {"Bearer s3cret-token\x01", false},
      {"Bearer s3cret-toke", false},
      {"Bearer s3cret-tokeN", false},
      {"Bearer ", false},
      {"Bearer", false},
      {"", false},
      {"Basic czNjcmV0LXRva2Vu", false},
      {"Bearer s3cret-token\xC2", false},
      {std::nullopt, false},
  };
  auto state = make_admission_state({.metrics_token = "s3cret-token"});
  for (const auto& c : cases) {
    Headers headers;
    if (c.authorization) headers.emplace_back("authorization", *c.authorization);
    // The address does not matter once a token is set: a local caller needs it too.
    for (const char* client : {"127.0.0.1", "203.0.113.9"}) {
      // Both addresses must give the same answer, so the right token also opens the metrics to a
      // remote caller, who would be refused without one configured.
      EXPECT_EQ(metrics_access_allowed(*state, ip(client), request("/metrics", headers)), c.allowed)
          << (c.authorization ? *c.authorization : "(none)") << " from " << client;
    }
  }
}

// The first upgrade header must consist of the one word, in any ASCII letter case. A list that
// merely contains it, or a second header that names it, leaves the request in the ordinary slots.
TEST(PermitKindOfRequest, OnlyAnExactWebsocketUpgrade) {
  struct Case {
    Headers headers;
    PermitKind kind;
  };
  const std::vector<Case> cases = {
      {{{"upgrade", "websocket"}}, PermitKind::websocket},
      {{{"upgrade", "WebSocket"}}, PermitKind::websocket},
      {{{"upgrade", "WEBSOCKET"}}, PermitKind::websocket},
      {{{"upgrade", "websocket, h2c"}}, PermitKind::request},
      {{{"upgrade", "websockets"}}, PermitKind::request},
      {{{"upgrade", "h2c"}}, PermitKind::request},
      {{{"upgrade", ""}}, PermitKind::request},
      {{{"upgrade", "websocke\xC5\xBF"}}, PermitKind::request},
      {{{"upgrade", "h2c"}, {"upgrade", "websocket"}}, PermitKind::request},
      {{}, PermitKind::request},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(permit_kind(request("/stream/x", c.headers)), c.kind)
        << (c.headers.empty() ? "(none)" : c.headers.front().second);
  }
}

}  // namespace
}  // namespace velto
