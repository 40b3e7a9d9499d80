// Start-up of the metadata service: the configuration read from the
// environment, and what stops start-up.
#include "portun/src/orvo/app/service.hpp"

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"

namespace orvo {
namespace {

platform::client::Result<platform::client::Client> unusable_client(boost::asio::any_io_executor) {
  return platform::fail(platform::client::ErrorKind::internal, "curl could not be set up");
}

TEST(Service, ConfigurationComesFromTheEnvironmentGiven) {
  auto config = load_metadata_config(
      platform::env::table_lookup({{"NALVO_ENDPOINT_CATALOGUE_API", "https://catalogue.example-films.net"}}), 12);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->processors, 12u);
  EXPECT_TRUE(config->endpoints.configured(Endpoint::CatalogueApi));
  EXPECT_TRUE(config->endpoints.configured(Endpoint::JikanApi));
}

TEST(Service, ABadEndpointOrAClientThatCannotBeMadeStopsStartUp) {
  platform::runtime::Runtime runtime(1);
  auto bad = start_metadata_service({.executor = runtime.executor(),
                                     .env = platform::env::table_lookup({{"NALVO_ENDPOINT_KITSU_API", "http://x.org"}}),
                                     .client = unusable_client});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "NALVO_ENDPOINT_KITSU_API: not an https address (http://x.org)");

  auto no_client = start_metadata_service(
      {.executor = runtime.executor(), .env = platform::env::table_lookup({}), .client = unusable_client});
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().message, "orvo http client: curl could not be set up");
}

}  // namespace
}  // namespace orvo
