// The two forms of the outbound network on a bare client: the injected one
// reaches the loopback fakes only through the safe resolver and its cache,
// the production one reaches nothing on this machine.
#include "platform/outbound/outbound_network.hpp"

#include "platform/runtime/runtime.hpp"
#include "testing/test_network.hpp"

#include <gtest/gtest.h>

namespace platform::outbound {
namespace {

namespace asio = boost::asio;
using nalvo::testing::FakeService;
using nalvo::testing::TestNetwork;

constexpr const char* kCdn = "cdn.fake-media.net";

struct Fixture {
  TestNetwork network;
  runtime::Runtime runtime{2};
  DnsCache cache{dns_cache_options()};

  client::Client client_on(const OutboundNetwork& outbound) {
    client::Options options;
    outbound.apply(options);
    return *client::Client::create(runtime.executor(), std::move(options));
  }

  client::Result<client::Response> get(const client::Client& c, std::string url) {
    return runtime.block_on(c.send(client::Request("GET", std::move(url))));
  }
};

TEST(OutboundNetwork, TheInjectedFormGoesThroughTheSafeResolverAndItsCache) {
  Fixture f;
  FakeService& cdn = f.network.serve({kCdn});
  cdn.route("GET", "/x").reply(200, "x");
  auto client = f.client_on(OutboundNetwork::injected(f.cache, f.network));
  for (int i = 0; i < 2; ++i) {
    auto response = f.get(client, "https://cdn.fake-media.net/x");
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, 200);
  }
  EXPECT_EQ(f.network.lookups(kCdn), 1u);  // the second answer came from the cache
  EXPECT_EQ(f.cache.entry_count(), 1u);
}

TEST(OutboundNetwork, TheInjectedFormStillRefusesNamesWithPrivateAddresses) {
  Fixture f;
  f.network.serve({kCdn});
  f.network.map("private.fake-media.net", {asio::ip::make_address("10.0.0.1")});
  f.network.map("mixed.fake-media.net",
                {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("192.168.1.9")});
  auto client = f.client_on(OutboundNetwork::injected(f.cache, f.network));
  for (const char* url : {"https://private.fake-media.net/x", "https://mixed.fake-media.net/x"}) {
    auto response = f.get(client, url);
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind, client::ErrorKind::refused_host) << url;
    EXPECT_EQ(response.error().message, kNonPublicAddress) << url;
  }
}

std::shared_ptr<const LocalAddresses> own_addresses(std::vector<asio::ip::address> list) {
  return std::make_shared<const LocalAddresses>(LocalAddresses::Options{.source = [list] { return list; }});
}

// This machine's public address is public, so only the socket check can keep
// a hostile playlist from reaching a service that listens on it.
TEST(OutboundNetwork, TheProductionSocketCheckRefusesThisMachinesOwnAddresses) {
  Fixture f;
  LookupPool pool(1);
  auto production = OutboundNetwork::production(
      f.cache, pool, own_addresses({asio::ip::make_address("8.8.8.8"), asio::ip::make_address("2a00:1450::5")}));
  client::Options options;
  production.apply(options);
  const std::pair<const char*, bool> cases[] = {
      {"8.8.8.8", false},      {"::ffff:8.8.8.8", false}, {"2a00:1450::5", false},
      {"1.1.1.1", true},       {"2a00:1450::6", true},    {"127.0.0.1", false},
      {"192.168.1.1", false},
  };
  for (const auto& [text, allowed] : cases) {
    EXPECT_EQ(options.address_check(asio::ip::make_address(text)), allowed) << text;
  }
}

TEST(OutboundNetwork, AnOwnAddressIsRefusedWhenTheSocketOpens) {
  Fixture f;
  FakeService& cdn = f.network.serve({kCdn});
  cdn.route("GET", "/x").reply(200, "x");
  // The fake's loopback address plays this machine's own.
  auto client = f.client_on(
      OutboundNetwork::injected(f.cache, f.network, own_addresses({asio::ip::make_address("127.0.0.1")})));
  auto response = f.get(client, "https://cdn.fake-media.net/x");
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, client::ErrorKind::refused_address) << response.error().message;
  EXPECT_EQ(f.network.lookups(kCdn), 1u);  // the resolver let the name through
  EXPECT_EQ(cdn.connections(), 0u);
}

}  // namespace
}  // namespace platform::outbound
