/*
 * Checks that engine settings come from a table of variables handed to the loader, so that two
 * engines in one process can differ. Most tests load through a helper and then look at the
 * configuration or at an engine built from it, while the failure case calls the loader directly to
 * see its error.
 */
#include "velto/src/state/config.hpp"

#include <gtest/gtest.h>

#include "packages/drevin/src/limiter.hpp"
#include "platform/sys/fake_system_info.hpp"
#include "velto/src/state/state.hpp"
#include "velto/src/proxy/proxy_target.hpp"

namespace velto {
namespace {

// The transparent comparator std::less<> lets the map be searched with a string view without
// building a string.
EngineConfig config_from(std::map<std::string, std::string, std::less<>> variables) {
  platform::sys::FakeSystemInfo system;
  auto config = load_engine_config(platform::env::table_lookup(std::move(variables)), system, "");
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
  // that has a result. The default configuration returned after a failure lets the caller go on.
  EXPECT_TRUE(config.has_value());
  return config ? std::move(*config) : EngineConfig{};
}

TEST(EngineConfig, TwoEnginesInOneProcessEachSeeTheirOwnSettings) {
  auto a = std::make_shared<EngineState>(
      config_from({{"VELTO_PROXY_HOSTS", "api.fake-one.net"}, {"VELTO_STREAM_PREFETCH", "2"},
                   {"VELTO_CLIENT_BURST", "5"}}),
      drevin::new_capacity_limiter(1, 1, 1));
  auto b = std::make_shared<EngineState>(
      config_from({{"VELTO_PROXY_HOSTS", "api.fake-two.net"}, {"VELTO_STREAM_PREFETCH", "7"}}),
      drevin::new_capacity_limiter(1, 1, 1));

  const auto one = *platform::weburl::parse("https://api.fake-one.net/graphql");
  EXPECT_TRUE(a->config.proxy_hosts.allows(one));
  EXPECT_FALSE(b->config.proxy_hosts.allows(one));
  EXPECT_EQ(a->config.tuning.prefetch_depth, 2u);
  EXPECT_EQ(b->config.tuning.prefetch_depth, 7u);
  EXPECT_EQ(a->admission->settings().burst, 5u);
  // The second engine sets no burst, so it shows the default of 400.
  EXPECT_EQ(b->admission->settings().burst, 400u);
  // Compares addresses, to show that the two engines share neither object.
  EXPECT_NE(&a->caches.source_cache, &b->caches.source_cache);
  EXPECT_NE(&a->stats, &b->stats);
}

TEST(EngineConfig, DefaultsAdmitAnilistCoversAndKitsu) {
  const auto config = config_from({});
  for (const char* url : {"https://s4.anilist.co/file/x.jpg", "https://graphql.anilist.co/",
                          "https://kitsu.app/api/edge/anime?filter[text]=naruto&page[limit]=2",
                          "https://kitsu.io/api/edge/anime", "https://image.tmdb.org/t/p/w500/x.jpg"}) {
    EXPECT_TRUE(config.proxy_hosts.allows(*platform::weburl::parse(url))) << url;
  }
  EXPECT_EQ(config.kitsu_hosts, (std::vector<std::string>{"kitsu.io", "kitsu.app"}));
}

TEST(EngineConfig, AnUnusableAddressStopsStartUpNamingItsVariable) {
  platform::sys::FakeSystemInfo system;
  auto config = load_engine_config(
      platform::env::table_lookup({{"NALVO_ENDPOINT_MOVY_API", "http://user:pw@api.fake-movy.net/"}}),
      system, "");
  // Reading error() from a result that holds a value is undefined, so the test has to stop here if
  // loading succeeded.
  ASSERT_FALSE(config.has_value());
  EXPECT_NE(config.error().message.find("NALVO_ENDPOINT_MOVY_API"), std::string::npos)
      << config.error().message;
}

}  // namespace
}  // namespace velto
