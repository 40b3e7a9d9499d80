// Start-up of the metadata service: the configuration read from the
// environment, and what stops start-up.
#include "portun/src/orvo/app/service.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/runtime/runtime.hpp"

namespace orvo {
namespace {

// A client factory that fails whatever it is given, so a test can reach the client step of
// start-up without making a real client.
platform::client::Result<platform::client::Client> unusable_client(boost::asio::any_io_executor,
                                                                   const platform::client::ProxySettings&) {
  return platform::fail(platform::client::ErrorKind::internal, "curl could not be set up");
}

TEST(Service, ConfigurationComesFromTheEnvironmentGiven) {
  auto config = load_metadata_config(
      platform::env::table_lookup({{"NALVO_ENDPOINT_CATALOGUE_API", "https://catalogue.example-films.net"}}), 12);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->processors, 12u);
  EXPECT_TRUE(config->endpoints.configured(Endpoint::CatalogueApi));
  // Jikan is not in the table above, so its address comes from the defaults: setting one endpoint
  // leaves the others' defaults in place.
  EXPECT_TRUE(config->endpoints.configured(Endpoint::JikanApi));
  EXPECT_EQ(config->proxy, platform::client::ProxySettings{});
}

// The standard proxy variables, the lower-case name first as curl reads them;
// an empty value counts as unset.
TEST(Service, ProxiesComeFromTheStandardVariables) {
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    platform::client::ProxySettings expected;
  };
  // The second row has both spellings and the lower-case one wins; in the third it is empty, so
  // the upper-case one is used. HTTP_PROXY alone leaves the https proxy unset, while ALL_PROXY
  // fills both. In the last row no_proxy "*" beats NO_PROXY "x".
  const Case cases[] = {
      {{{"HTTPS_PROXY", "http://proxy.lan:3128"}, {"NO_PROXY", "localhost,.lan"}},
       {.https = "http://proxy.lan:3128", .no_proxy = "localhost,.lan"}},
      {{{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}}, {.https = "http://lower:1"}},
      {{{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:2"}}, {.https = "http://upper:2"}},
      {{{"HTTP_PROXY", "http://plain:8080"}}, {.http = "http://plain:8080"}},
      {{{"ALL_PROXY", "socks5h://tor:9050"}, {"no_proxy", "*"}, {"NO_PROXY", "x"}},
       {.https = "socks5h://tor:9050", .http = "socks5h://tor:9050", .no_proxy = "*"}},
  };
  for (const auto& c : cases) {
    auto config = load_metadata_config(platform::env::table_lookup(c.variables), 4);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->proxy, c.expected) << c.variables.begin()->first;
  }
}

TEST(Service, ABadEndpointOrAClientThatCannotBeMadeStopsStartUp) {
  platform::runtime::Runtime runtime(1);
  // Both the endpoint and the client factory are unusable here, and the error names the endpoint:
  // the configuration is checked before a client is made.
  auto bad = start_metadata_service({.executor = runtime.executor(),
                                     .env = platform::env::table_lookup({{"NALVO_ENDPOINT_KITSU_API", "http://x.org"}}),
                                     .client = unusable_client});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "NALVO_ENDPOINT_KITSU_API: not an https address (http://x.org)");

  // An empty environment is a valid configuration, so start-up gets as far as the client. The
  // factory's message is passed on behind a prefix that says which client failed.
  auto no_client = start_metadata_service(
      {.executor = runtime.executor(), .env = platform::env::table_lookup({}), .client = unusable_client});
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().message, "orvo http client: curl could not be set up");
}

}  // namespace
}  // namespace orvo
