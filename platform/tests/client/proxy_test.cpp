// Proxies an owner names: how a proxy address and a NO_PROXY list are read,
// and requests that go through a fake CONNECT proxy without resolving their
// target here.
#include "platform/client/proxy.hpp"

#include "platform/tests/client/client_fixture.hpp"
#include "testing/fake_connect_proxy.hpp"

namespace platform::client::test {
namespace {

TEST(ParseProxy, AddressesAsCurlReadsThem) {
  struct Case {
    const char* text;
    std::optional<ProxyHop> expected;
  };
  const Case cases[] = {
      {"proxy.lan:3128", ProxyHop{"http://proxy.lan:3128", "proxy.lan", 3128, false}},
      {"http://Proxy.LAN", ProxyHop{"http://proxy.lan:1080", "proxy.lan", 1080, false}},
      {"HTTPS://secure.proxy.net/", ProxyHop{"https://secure.proxy.net:443", "secure.proxy.net", 443, false}},
      {"http://user:p%40ss@10.0.0.1:8080", ProxyHop{"http://user:p%40ss@10.0.0.1:8080", "10.0.0.1", 8080, true}},
      {"http://[fd00::1]:3128", ProxyHop{"http://[fd00::1]:3128", "fd00::1", 3128, true}},
      {"socks5://tor.lan:9050", ProxyHop{"socks5h://tor.lan:9050", "tor.lan", 9050, false}},
      {"socks4://old.lan", ProxyHop{"socks4a://old.lan:1080", "old.lan", 1080, false}},
      {"socks5h://127.0.0.1:9050", ProxyHop{"socks5h://127.0.0.1:9050", "127.0.0.1", 9050, true}},
      {"", std::nullopt},
      {"ftp://proxy.lan:21", std::nullopt},
      {"http://", std::nullopt},
      {"http://proxy.lan:99999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proxy(c.text), c.expected) << c.text;
}

TEST(BypassesProxy, NoProxyLists) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool bypasses;
  };
  const Case cases[] = {
      {"*", "api.jikan.moe", true},
      {"", "api.jikan.moe", false},
      {"jikan.moe", "api.jikan.moe", true},
      {".jikan.moe", "api.jikan.moe", true},
      {"jikan.moe", "jikan.moe", true},
      {"Jikan.Moe.", "api.jikan.moe", true},
      {"ikan.moe", "api.jikan.moe", false},
      {"localhost, .lan  example.org", "films.lan", true},
      {"localhost,.lan", "films.lan.example.net", false},
      {"10.0.0.0/8", "10.20.30.40", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.20", "192.168.1.20", true},
      {"192.168.1.0/24", "films.lan", false},
      {"fd00::/8", "fd00::5", true},
      {"[fd00::5]", "fd00::5", true},
      {"10.0.0.0/8", "fd00::5", false},
      {"*.jikan.moe", "api.jikan.moe", false},  // no wild cards but "*" alone
  };
  for (const auto& c : cases) EXPECT_EQ(bypasses_proxy(c.no_proxy, c.host), c.bypasses) << c.no_proxy << " " << c.host;
}

TEST(ProxyFor, TheTargetsSchemeChoosesAndNoProxyExempts) {
  const ProxySettings settings{.https = "http://tls-proxy:3128", .http = "", .no_proxy = "internal.example"};
  EXPECT_EQ(proxy_for(settings, "https", "api.jikan.moe")->url, "http://tls-proxy:3128");
  EXPECT_EQ(proxy_for(settings, "http", "api.jikan.moe"), std::nullopt);
  EXPECT_EQ(proxy_for(settings, "https", "films.internal.example"), std::nullopt);
  EXPECT_EQ(proxy_for(ProxySettings{.https = "gopher://x"}, "https", "api.jikan.moe"), std::nullopt);
}

// The request goes through the proxy's tunnel; the target's name is never
// resolved here (the proxy finds it), and TLS still ends at the fake.
TEST_F(ClientTest, RequestsGoThroughTheProxyTheOwnerNames) {
  nalvo::testing::FakeConnectProxy proxy(network);
  fake.route("GET", "/x").reply(200, "tunnelled");
  auto client = make_client({.proxy = ProxySettings{.https = proxy.url()}});
  for (int i = 0; i < 2; ++i) {
    auto got = fetch(client, get(fake.url(kApi, "/x")));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, "tunnelled");
  }
  ASSERT_FALSE(proxy.targets().empty());
  EXPECT_EQ(proxy.targets().front(), std::string(kApi) + ":443");
  EXPECT_EQ(network.lookups(kApi), 0u);
  EXPECT_EQ(fake.journal().size(), 2u);
}

TEST_F(ClientTest, NoProxyHostsAreReachedDirectly) {
  nalvo::testing::FakeConnectProxy proxy(network);
  fake.route("GET", "/x").reply(200, "direct");
  auto client = make_client({.proxy = ProxySettings{.https = proxy.url(), .no_proxy = "fake-movy.net"}});
  auto got = fetch(client, get(fake.url(kApi, "/x")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "direct");
  EXPECT_TRUE(proxy.targets().empty());
  EXPECT_EQ(network.lookups(kApi), 1u);
}

// A proxy named by a name is resolved through the client's resolver and
// pinned, like any target: curl looks nothing up itself.
TEST_F(ClientTest, AProxysNameGoesThroughTheResolver) {
  nalvo::testing::FakeConnectProxy proxy(network);
  network.map("proxy.fake-office.net", {asio::ip::make_address("127.0.0.1")});
  fake.route("GET", "/x").reply(200, "named");
  const auto named = "http://proxy.fake-office.net:" + std::to_string(proxy.port());
  auto client = make_client({.proxy = ProxySettings{.https = named}});
  auto got = fetch(client, get(fake.url(kApi, "/x")));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->body, "named");
  EXPECT_EQ(network.lookups("proxy.fake-office.net"), 1u);
  EXPECT_EQ(network.lookups(kApi), 0u);
}

}  // namespace
}  // namespace platform::client::test
