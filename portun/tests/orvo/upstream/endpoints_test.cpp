#include "portun/src/orvo/upstream/endpoints.hpp"

#include <gtest/gtest.h>

namespace orvo {
namespace {

platform::env::Lookup env(std::map<std::string, std::string, std::less<>> values) {
  return platform::env::table_lookup(std::move(values));
}

TEST(Endpoints, PublicApisHaveDefaultsAndTheRestIsNotConfigured) {
  auto table = Endpoints::defaults();
  EXPECT_EQ(table.address(Endpoint::AnilistGraphql), "https://graphql.anilist.co/");
  EXPECT_EQ(table.address(Endpoint::JikanApi, "/anime/21/full"), "https://api.jikan.moe/v4/anime/21/full");
  EXPECT_EQ(table.address(Endpoint::KitsuApi, "/anime/1"), "https://kitsu.app/api/edge/anime/1");
  EXPECT_EQ(table.address(Endpoint::TmdbImages), "https://image.tmdb.org/");
  EXPECT_EQ(table.address(Endpoint::CatalogueApi, "/api/home"), std::nullopt);
  EXPECT_EQ(table.not_configured(),
            (std::vector<std::string_view>{"ANIKOTO_API", "ID_MAPPING_API", "CATALOGUE_API", "CATALOGUE_API_MIRROR",
                                           "CATALOGUE_SITE"}));
}

TEST(Endpoints, VariablesSetAndSwitchOffEntries) {
  auto table = Endpoints::load(env({{"NALVO_ENDPOINT_JIKAN_API", "https://jikan.example-mirror.org/v4"},
                                    {"NALVO_ENDPOINT_ANILIST_GRAPHQL", ""},
                                    {"NALVO_ENDPOINT_CATALOGUE_API", "https://Catalogue.Example-Films.net:8443"}}));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->address(Endpoint::JikanApi, "/anime/1/full"), "https://jikan.example-mirror.org/v4/anime/1/full");
  EXPECT_FALSE(table->configured(Endpoint::AnilistGraphql));
  EXPECT_EQ(table->address(Endpoint::CatalogueApi, "/api/home"), "https://catalogue.example-films.net:8443/api/home");
}

// The service reaches only what it is told to: a catalogue on the user's own
// network is as good an address as a public one.
TEST(Endpoints, AnyHostMayBeNamed) {
  auto table = Endpoints::load(env({{"NALVO_ENDPOINT_CATALOGUE_API", "https://192.168.1.20:8443/api"},
                                    {"NALVO_ENDPOINT_CATALOGUE_API_MIRROR", "https://films.home.arpa"},
                                    {"NALVO_ENDPOINT_CATALOGUE_SITE", "https://[fd00::5]"}}));
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_EQ(table->address(Endpoint::CatalogueApi, "/home"), "https://192.168.1.20:8443/api/home");
  EXPECT_EQ(table->address(Endpoint::CatalogueMirror, "/home"), "https://films.home.arpa/home");
  EXPECT_EQ(table->address(Endpoint::CatalogueSite), "https://[fd00::5]/");
}

TEST(Endpoints, BadValuesStopStartUpNamingTheVariable) {
  struct Case {
    const char* value;
    const char* reason;
  };
  const Case cases[] = {
      {"http://api.jikan.moe/v4", "not an https address"},
      {"https://user:secret@api.jikan.moe/v4", "carries credentials"},
      {"https://user@api.jikan.moe/v4", "carries credentials"},
      {"https://api.jikan.moe/v4?key=1", "a base address has no query or fragment"},
      {"https://api.jikan.moe/v4#x", "a base address has no query or fragment"},
      {"api.jikan.moe", "not a valid address"},
      {"https://", "not a valid address"},
  };
  for (const auto& c : cases) {
    auto table = Endpoints::load(env({{"NALVO_ENDPOINT_JIKAN_API", c.value}}));
    ASSERT_FALSE(table) << c.value;
    EXPECT_EQ(table.error().message, std::string("NALVO_ENDPOINT_JIKAN_API: ") + c.reason + " (" + c.value + ")");
  }
}

}  // namespace
}  // namespace orvo
