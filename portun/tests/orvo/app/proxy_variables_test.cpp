// The metadata service behind a proxy: HTTPS_PROXY, read once at start-up
// with the rest of its configuration, sends the anime and catalogue routes'
// requests through the proxy's tunnels, and NO_PROXY exempts hosts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "platform/outbound/outbound_network.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tests/http/test_server.hpp"
#include "portun/src/orvo/app/router.hpp"
#include "portun/src/orvo/app/service.hpp"
#include "testing/fake_anime_services.hpp"
#include "testing/fake_catalogue_service.hpp"
#include "testing/fake_connect_proxy.hpp"

namespace orvo {
namespace {

namespace http = platform::http;
using http::testing::body_of;
using http::testing::status_line;
using nlohmann::json;

// Members are built in the order declared, and that order matters: the fakes and the outbound
// network take the test network, so it comes first, and the server comes last because the
// constructor body builds it from the state.
struct BehindAProxy {
  nalvo::testing::TestNetwork network;
  nalvo::testing::FakeJikan jikan{network};
  nalvo::testing::FakeCatalogue catalogue{network};
  nalvo::testing::FakeConnectProxy proxy{network};
  platform::runtime::Runtime runtime{2};
  platform::outbound::DnsCache dns{platform::outbound::dns_cache_options()};
  platform::outbound::OutboundNetwork outbound = platform::outbound::OutboundNetwork::injected(dns, network);
  std::shared_ptr<MetadataState> state;
  std::unique_ptr<http::testing::TestServer> server;

  using Environment = std::map<std::string, std::string, std::less<>>;

  // `proxy_variables` gets the fake proxy's address.
  explicit BehindAProxy(const std::function<Environment(const std::string&)>& proxy_variables) {
    // The proxy's address exists only once the fake has been built, so the variables come from a
    // callback instead of a ready-made map.
    auto environment = proxy_variables(proxy.url());
    // Only the fakes: every default outside address is switched off.
    environment["NALVO_ENDPOINT_ANILIST_GRAPHQL"] = "";
    environment["NALVO_ENDPOINT_KITSU_API"] = "";
    environment["NALVO_ENDPOINT_JIKAN_API"] = jikan.base();
    environment["NALVO_ENDPOINT_CATALOGUE_API"] = catalogue.base(0);
    environment["NALVO_ENDPOINT_CATALOGUE_SITE"] = nalvo::testing::FakeCatalogue::site();
    environment["NALVO_ENDPOINT_TMDB_IMAGES"] = nalvo::testing::FakeCatalogue::image_base();
    // The configuration is read from this table and not from the process environment, so proxy
    // variables set on the machine running the test have no effect.
    auto config = load_metadata_config(platform::env::table_lookup(std::move(environment)), 8);
    EXPECT_TRUE(config) << config.error().message;
    // The client has to be made before the next statement, which moves the configuration, proxy
    // settings included, into the state.
    auto client = metadata_client(runtime.executor(), outbound, config->proxy);
    state = std::make_shared<MetadataState>(std::move(*config), std::move(*client), platform::cache::steady_clock());
    server = std::make_unique<http::testing::TestServer>(*build_metadata_router(state).into_handler());
  }
  // A destructor's body runs before its members are destroyed, so the runtime is shut down while
  // the server, the state and the fakes still exist.
  ~BehindAProxy() { runtime.shutdown(); }

  // The target is pasted into the request line as it stands, so a caller must percent-encode
  // whatever needs it.
  std::string get(const std::string& target) const {
    return server->exchange("GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }

  // The anime has no relations of its own, and the search is registered with page=1 although the
  // tests ask the route without a page: the route fills in the first page itself.
  void serve_both() {
    jikan.anime(21, {{"mal_id", 21}, {"title", "One Piece"}, {"type", "TV"}, {"episodes", 1100}, {"relations", json::array()}});
    catalogue.on("/api/search?q=Heat&type=movie&page=1",
                 nalvo::testing::json_reply(
                     200, nalvo::testing::catalogue_page(
                              json::array({nalvo::testing::catalogue_movie("949", "Heat", "1995-12-15", 7.9)}), 1, 1, 1)));
  }
};

TEST(ProxyVariables, TheRoutesReachTheirServicesThroughHttpsProxy) {
  BehindAProxy behind([](const std::string& proxy) {
    // NO_PROXY is set but matches neither fake host, so both services must still go through the
    // tunnels.
    return BehindAProxy::Environment{{"HTTPS_PROXY", proxy}, {"NO_PROXY", "localhost,127.0.0.1"}};
  });
  behind.serve_both();
  const auto relations = behind.get("/api/anime/relations/21");
  EXPECT_EQ(status_line(relations), "HTTP/1.1 200 OK") << relations;
  // The first entry is the requested anime itself, as the fake returned an empty relations list.
  EXPECT_EQ(json::parse(body_of(relations))["relations"][0]["name"], "One Piece");
  const auto search = behind.get("/api/watch/search?q=Heat&type=movie");
  EXPECT_EQ(status_line(search), "HTTP/1.1 200 OK") << search;
  EXPECT_EQ(json::parse(body_of(search))["results"][0]["title"], "Heat");

  // Both went through the proxy's tunnels; neither name was resolved here.
  const auto targets = behind.proxy.targets();
  // Each target is looked for separately, so neither the order of the tunnels nor a repeated one
  // matters.
  EXPECT_NE(std::ranges::find(targets, "api.fake-jikan.net:443"), targets.end());
  EXPECT_NE(std::ranges::find(targets, "api.fake-catalogue.net:443"), targets.end());
  // Zero lookups show that the host name was handed to the proxy unresolved.
  EXPECT_EQ(behind.network.lookups("api.fake-jikan.net"), 0u);
  EXPECT_EQ(behind.network.lookups("api.fake-catalogue.net"), 0u);
}

TEST(ProxyVariables, NoProxyHostsAreReachedDirectly) {
  BehindAProxy behind([](const std::string& proxy) {
    // The lower-case spellings are used here. The leading dot makes the entry match by suffix, so
    // api.fake-catalogue.net is exempt while api.fake-jikan.net is not.
    return BehindAProxy::Environment{{"https_proxy", proxy}, {"no_proxy", ".fake-catalogue.net"}};
  });
  behind.serve_both();
  EXPECT_EQ(status_line(behind.get("/api/watch/search?q=Heat&type=movie")), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(behind.get("/api/anime/relations/21")), "HTTP/1.1 200 OK");
  // Comparing the whole list also proves the absence of a catalogue tunnel; the single lookup
  // below shows that the catalogue was reached by resolving its name locally.
  EXPECT_EQ(behind.proxy.targets(), std::vector<std::string>{"api.fake-jikan.net:443"});
  EXPECT_EQ(behind.network.lookups("api.fake-catalogue.net"), 1u);
}

// Without the variables nothing goes near the proxy.
TEST(ProxyVariables, WithoutThemRequestsGoDirectly) {
  BehindAProxy behind([](const std::string&) { return BehindAProxy::Environment{}; });
  behind.serve_both();
  EXPECT_EQ(status_line(behind.get("/api/anime/relations/21")), "HTTP/1.1 200 OK");
  // Both services are set up, but one request is enough here: a single tunnel would make the list
  // non-empty.
  EXPECT_TRUE(behind.proxy.targets().empty());
}

}  // namespace
}  // namespace orvo
