/*
 * Drives the media and API clients through a fake network and checks what leaves the process:
 * which redirects are followed, which targets are refused and at what stage, and which headers and
 * address forms reach the service. Most tests script routes, send one request per case and then
 * compare the error kind and message with the service's journal, since a refusal counts only if
 * the target was not asked. The last two tests swap in the production network settings, to show
 * that name resolution and the connection check each refuse loopback.
 */
#include "velto/tests/support/outbound_fixture.hpp"

#include "platform/outbound/target_policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace outbound_test;
using nalvo::testing::FakeService;
namespace outbound = platform::outbound;

constexpr const char* kCdn = "cdn.fake-media.net";

TEST(Clients, NineRedirectsAreFollowedTheTenthFails) {
  Outbound o;
  FakeService& cdn = o.network.serve({kCdn});
  // Hop i points to hop i+1 and hop 11 answers, so a start at hop k takes 11-k redirects: nine
  // from /hop/2, ten from /hop/1.
  for (int i = 1; i <= 10; ++i) {
    cdn.route("GET", "/hop/" + std::to_string(i)).redirect(302, "/hop/" + std::to_string(i + 1));
  }
  cdn.route("GET", "/hop/11").reply(200, "end");

  auto nine = o.get(o.media, "https://cdn.fake-media.net/hop/2");
  ASSERT_TRUE(nine) << nine.error().message;
  EXPECT_EQ(nine->status, 200);
  EXPECT_EQ(nine->url, "https://cdn.fake-media.net/hop/11");
  EXPECT_EQ(cdn.count("GET", "/hop/11"), 1u);

  // The first chain already asked for hops 10 and 11; without clearing, the counts below would
  // include those requests.
  cdn.clear_journal();
  auto ten = o.get(o.media, "https://cdn.fake-media.net/hop/1");
  ASSERT_FALSE(ten);
  EXPECT_EQ(ten.error().message, up::kTooManyRedirects);
  EXPECT_EQ(cdn.count("GET", "/hop/10"), 1u);
  EXPECT_EQ(cdn.count("GET", "/hop/11"), 0u);  // the tenth target is never asked
}

TEST(Clients, EveryRedirectHopPassesThePolicy) {
  struct Case {
    const char* location;
    bool followed;
  };
  const Case cases[] = {
      {"https://127.0.0.1/ok", false},
      {"https://0x7f.1/ok", false},
      {"https://[::1]/ok", false},
      {"https://[::ffff:127.0.0.1]/ok", false},
      {"https://localhost/ok", false},
      {"https://printer.local/ok", false},
      {"https://cdn.fake-media.net:8/ok", false},
      {"https://cdn.fake-media.net:1023/ok", false},
      {"https://user:pw@cdn.fake-media.net/ok", false},
      {"ftp://cdn.fake-media.net/ok", false},
      {"file:///etc/passwd", false},
      {"https://cdn.fake-media.net:8080/ok", true},
      {"https://cdn.fake-media.net:443/ok", true},
      {"/ok", true},
  };
  Outbound o;
  FakeService& cdn = o.network.serve({kCdn});
  cdn.route("GET", "/ok").reply(200, "ok");
  int n = 0;
  for (const auto& c : cases) {
    // A path of its own for each case keeps one case's location from mixing with the next one's.
    std::string path = "/go/" + std::to_string(++n);
    cdn.route("GET", path).reply(302).header("location", c.location);
    // Every accepted case ends at the same /ok, so its count has to start from zero each time.
    cdn.clear_journal();
    auto response = o.get(o.media, "https://cdn.fake-media.net" + path);
    if (c.followed) {
      ASSERT_TRUE(response) << c.location << ": " << response.error().message;
      EXPECT_EQ(response->status, 200) << c.location;
      EXPECT_EQ(cdn.count("GET", "/ok"), 1u) << c.location;
    } else {
      ASSERT_FALSE(response) << c.location;
      // The kind is redirect and not refused_host: the location is judged as an address before any
      // lookup of its host.
      EXPECT_EQ(response.error().kind, client::ErrorKind::redirect) << c.location;
      EXPECT_EQ(response.error().message, up::kRedirectNotAllowed) << c.location;
      EXPECT_EQ(cdn.count("GET", "/ok"), 0u) << c.location;
    }
  }
}

// Once a chain has been on https it never goes back to plain http, however
// many hops later; a chain that starts on http may stay there.
TEST(Clients, ARedirectNeverDowngradesFromHttpsToHttp) {
  Outbound o;
  FakeService& cdn = o.network.serve({kCdn});
  FakeService& plain = o.network.serve({"plain.fake-media.net"}, {.tls = false});
  // Both services hold /seg.ts with different bodies, so a downgrade would succeed with the wrong
  // media if it were followed.
  plain.route("GET", "/seg.ts").reply(200, "swapped media");
  cdn.route("GET", "/seg.ts").reply(200, "media");
  cdn.route("GET", "/down").redirect(302, "http://plain.fake-media.net/seg.ts");
  cdn.route("GET", "/via").redirect(302, "/down");
  cdn.route("GET", "/stay").redirect(302, "https://cdn.fake-media.net/seg.ts");
  // Starts on http, moves up to https and is then sent back to http. The refusal must depend on
  // the chain having reached https, not on the scheme it started with.
  plain.route("GET", "/up").redirect(302, "https://cdn.fake-media.net/down");
  plain.route("GET", "/along").redirect(302, "/seg.ts");
  struct Case {
    std::string start;
    bool followed;
  };
  const Case cases[] = {
      {"https://cdn.fake-media.net/down", false},
      {"https://cdn.fake-media.net/via", false},
      {"http://plain.fake-media.net/up", false},
      {"https://cdn.fake-media.net/stay", true},
      {"http://plain.fake-media.net/along", true},
  };
  for (const auto& c : cases) {
    // Keeps the /seg.ts count below specific to this case, whatever the order of the table.
    plain.clear_journal();
    auto response = o.get(o.media, c.start);
    if (c.followed) {
      ASSERT_TRUE(response) << c.start << ": " << response.error().message;
      EXPECT_EQ(response->status, 200) << c.start;
      continue;
    }
    ASSERT_FALSE(response) << c.start;
    EXPECT_EQ(response.error().kind, client::ErrorKind::redirect) << c.start;
    EXPECT_EQ(response.error().message, up::kRedirectDowngrade) << c.start;
    EXPECT_EQ(plain.count("GET", "/seg.ts"), 0u) << c.start;  // never asked
  }
}

// What the target policy accepted is what goes out: the media client sends
// the web reading of the address, brackets, bars and stray '%' included.
TEST(Clients, AddressesTheWebReadingAcceptsAreSentAsRead) {
  Outbound o;
  FakeService& cdn = o.network.serve({kCdn});
  // The second column is the exact request target. Brackets, bars and a '%' without hex digits
  // stay as they are, while spaces become %20. In the last case "a b/.." cancels out, so /a b/../c
  // is sent as /c.
  const std::pair<const char*, const char*> cases[] = {
      {"https://cdn.fake-media.net/edge/anime?filter[text]=naruto&page[limit]=20",
       "/edge/anime?filter[text]=naruto&page[limit]=20"},
      {"https://cdn.fake-media.net/v|1/[seg]/50%.ts", "/v|1/[seg]/50%.ts"},
      {"https://cdn.fake-media.net/a b/../c?d=e f", "/c?d=e%20f"},
  };
  for (const auto& [url, target] : cases) {
    auto parsed = platform::weburl::parse(url);
    ASSERT_TRUE(parsed) << url;
    // An empty result means the policy has no objection, so the address is judged and sent from
    // the same reading.
    EXPECT_FALSE(outbound::check_target_url(*parsed)) << url;
    cdn.clear_journal();
    auto response = o.get(o.media, url);
    ASSERT_TRUE(response) << url << ": " << response.error().message;
    auto journal = cdn.journal();
    // Guards the index below, and shows that the address was asked for once.
    ASSERT_EQ(journal.size(), 1u) << url;
    EXPECT_EQ(journal[0].target, target) << url;
  }
}

TEST(Clients, ARedirectToANameWithAPrivateAddressFailsAtResolution) {
  Outbound o;
  FakeService& cdn = o.network.serve({kCdn});
  o.network.map("private.fake-media.net", {asio::ip::make_address("10.0.0.1")});
  // Both addresses are non-public, one loopback and one private, so no choice between them would
  // make the name acceptable.
  o.network.map("mixed.fake-media.net",
                {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("192.168.1.9")});
  int n = 0;
  for (const char* target : {"https://private.fake-media.net/x", "https://mixed.fake-media.net/x"}) {
    std::string path = "/go/" + std::to_string(++n);
    cdn.route("GET", path).reply(302).header("location", target);
    auto response = o.get(o.media, "https://cdn.fake-media.net" + path);
    ASSERT_FALSE(response) << target;
    // The location looks like an ordinary public name, so it passes the redirect check. Only the
    // lookup reveals the address, hence refused_host here and not redirect.
    EXPECT_EQ(response.error().kind, client::ErrorKind::refused_host) << target;
    EXPECT_EQ(response.error().message, outbound::kNonPublicAddress) << target;
  }
}

TEST(Clients, TheApiClientHandsRedirectsBack) {
  Outbound o;
  FakeService& api = o.network.serve({"graphql.fake-anilist.net"});
  // The target is one the media client would refuse. Here it comes back as plain data, because
  // this client neither follows nor judges it.
  api.route("GET", "/moved").redirect(301, "https://127.0.0.1/elsewhere");
  auto response = o.get(o.api, "https://graphql.fake-anilist.net/moved");
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 301);
  EXPECT_EQ(response->headers.get("location"), "https://127.0.0.1/elsewhere");
  EXPECT_EQ(api.journal().size(), 1u);
}

TEST(Clients, BrowserHeadersAndTheDefaultAccept) {
  Outbound o;
  FakeService& cdn = o.network.serve({kCdn});
  cdn.route("GET", "/h").reply(200);
  ASSERT_TRUE(o.get(o.media, "https://cdn.fake-media.net/h"));
  ASSERT_TRUE(o.get(o.media, "https://cdn.fake-media.net/h", {{"accept", "application/json"}}));
  ASSERT_TRUE(o.get(o.api, "https://cdn.fake-media.net/h"));
  auto journal = cdn.journal();
  ASSERT_EQ(journal.size(), 3u);
  // In the order of the three requests above: the default, the caller's own value, and the default
  // of the API client.
  const std::string accepts[] = {"*/*", "application/json", "*/*"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(journal[i].header("user-agent"), std::string(up::kBrowserUserAgent));
    // Counting the fields shows that a caller's accept replaces the default. Were it merely added,
    // the header lookup alone might still find the expected value.
    std::size_t accept_fields = 0;
    for (const auto& [name, value] : journal[i].headers) accept_fields += name == "accept";
    EXPECT_EQ(accept_fields, 1u);
    EXPECT_EQ(journal[i].header("accept"), accepts[i]);
  }
}

// Proxy variables point at a listener that records what reaches it; neither
// client goes through it.
TEST(Clients, ProxyVariablesAreIgnored) {
  nalvo::testing::SilentListener proxy;
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const char* variables[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"};
  // Set before the clients are built, since a client that read the environment on creation would
  // miss a later change. The inner block then ends the clients before the variables are removed.
  for (const char* v : variables) ::setenv(v, proxy_url.c_str(), 1);
  ::setenv("NO_PROXY", "", 1);
  {
    Outbound o;
    FakeService& cdn = o.network.serve({kCdn});
    cdn.route("GET", "/direct").reply(200, "direct");
    auto media = o.get(o.media, "https://cdn.fake-media.net/direct");
    auto api = o.get(o.api, "https://cdn.fake-media.net/direct");
    // EXPECT and not ASSERT: a failed ASSERT would leave the test at once and skip the unsetenv
    // calls, so later tests in this process would inherit the proxy settings. The check before ->
    // keeps a failed request from being dereferenced.
    EXPECT_TRUE(media && media->status == 200);
    EXPECT_TRUE(api && api->status == 200);
    EXPECT_EQ(cdn.count("GET", "/direct"), 2u);
  }
  for (const char* v : variables) ::unsetenv(v);
  ::unsetenv("NO_PROXY");
  EXPECT_EQ(proxy.accepted(), 0u);
}

// The shipped configuration: the system resolver and the public-address
// judge. A fake listening on loopback is out of reach whatever the address
// form, and each of the two guards refuses it on its own.

// The resolver refuses first, naming why, before any socket exists.
TEST(Clients, TheProductionResolverRefusesLoopbackInEveryForm) {
  Outbound o;
  FakeService& cdn = o.network.serve({kCdn});
  cdn.route("GET", "/secret").reply(200, "secret");
  // Pool and cache are declared before the network and the clients built on them, so they are
  // destroyed after them.
  outbound::LookupPool pool(2);
  outbound::DnsCache cache(outbound::dns_cache_options());
  auto production = outbound::OutboundNetwork::production(cache, pool);
  auto media = *up::media_client({o.runtime.executor()}, 120, 8, production);
  auto api = *up::api_client(o.runtime.executor(), 120, production);
  // The fake's real port goes into the address, so a client that let loopback through would reach
  // a service that answers.
  std::string port = std::to_string(cdn.port());
  // 2130706433 is 127 * 2^24 + 1, the whole address as one number, and in 127.1 the last part
  // fills the remaining three bytes. The two names are refused as names, with another message;
  // capitals and a trailing dot do not change that.
  const std::pair<const char*, std::string_view> cases[] = {
      {"127.0.0.1", outbound::kNonPublicAddress},     {"2130706433", outbound::kNonPublicAddress},
      {"0x7f.1", outbound::kNonPublicAddress},        {"127.1", outbound::kNonPublicAddress},
      {"[::1]", outbound::kNonPublicAddress},         {"[::ffff:127.0.0.1]", outbound::kNonPublicAddress},
      {"localhost", outbound::kReservedHostname},     {"LOCALHOST.", outbound::kReservedHostname},
  };
  for (const auto& [host, message] : cases) {
    std::string url = "https://" + std::string(host) + ":" + port + "/secret";
    for (const client::Client* c : {&media, &api}) {
      auto response = o.get(*c, url);
      ASSERT_FALSE(response) << url;
      EXPECT_EQ(response.error().kind, client::ErrorKind::refused_host) << url;
      EXPECT_EQ(response.error().message, message) << url;
    }
  }
  EXPECT_EQ(cdn.connections(), 0u);
}

// With a resolver that hands loopback over unjudged, the socket check of the
// same configuration still refuses it when the connection would open.
TEST(Clients, TheProductionSocketCheckRefusesLoopbackOnItsOwn) {
  Outbound o;
  FakeService& cdn = o.network.serve({kCdn});
  cdn.route("GET", "/secret").reply(200, "secret");
  outbound::LookupPool pool(1);
  outbound::DnsCache cache(outbound::dns_cache_options());
  // Starts from the production options and replaces only what is needed to reach the fake: its
  // resolver, its port mapping and its certificate authority. The connection check stays as
  // production sets it, so it is the one left to refuse.
  auto options = up::upstream_client_builder(120, outbound::OutboundNetwork::production(cache, pool));
  options.resolver = o.network.resolver();
  options.connect_port = o.network.connect_port();
  options.ca_pem = o.network.ca_pem();
  auto client = *client::Client::create(o.runtime.executor(), std::move(options));
  // One host goes through the replaced resolver and the other is already an address, and both must
  // end at the same check.
  for (std::string host : {"cdn.fake-media.net", "127.0.0.1"}) {
    auto response = o.get(client, "https://" + host + ":" + std::to_string(cdn.port()) + "/secret");
    ASSERT_FALSE(response) << host;
    // refused_address marks a refusal at connection time, unlike the refused_host that resolution
    // gives in the test above.
    EXPECT_EQ(response.error().kind, client::ErrorKind::refused_address) << host;
    EXPECT_EQ(response.error().message, "connecting to 127.0.0.1 is not allowed") << host;
  }
  EXPECT_EQ(cdn.connections(), 0u);
  EXPECT_TRUE(cdn.journal().empty());
}

}  // namespace
