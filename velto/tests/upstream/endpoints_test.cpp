/*
 * Checks how the table of outside services is built from defaults and environment variables, and
 * how the configured sites become the referer and origin headers sent for each stream provider.
 * Endpoints turns each value into a parsed address or fails the whole load with an error naming
 * the variable; HeaderProfiles is then built from such a table and looked up by provider. Tests
 * pass in a map of variables, so the process environment is not touched.
 */
#include "velto/src/upstream/endpoints.hpp"
#include "velto/src/upstream/header_profiles.hpp"

#include "platform/log/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <map>
#include <sstream>

namespace {

namespace up = velto::upstream;

// The map becomes the lookup that load reads, so each test states every variable it depends on.
platform::env::Lookup environment(std::map<std::string, std::string, std::less<>> values) {
  return platform::env::table_lookup(std::move(values));
}

TEST(Endpoints, DefaultsCoverOnlyThePublicApis) {
  auto table = up::Endpoints::defaults();
  EXPECT_EQ(table.get(up::Endpoint::AnilistGraphql)->href(), "https://graphql.anilist.co/");
  EXPECT_EQ(table.get(up::Endpoint::JikanApi)->href(), "https://api.jikan.moe/v4/");
  EXPECT_EQ(table.host(up::Endpoint::TmdbImages), "image.tmdb.org");
  EXPECT_TRUE(table.configured(up::Endpoint::KitsuApi));
  // The loop variable must be a reference: the second check compares the address of the entry with
  // the one entry_of finds, which shows it is the same element and not merely an equal one.
  for (const auto& entry : up::kEndpointEntries) {
    EXPECT_EQ(table.configured(entry.endpoint), !entry.default_value.empty()) << entry.name;
    EXPECT_EQ(&up::entry_of(entry.endpoint), &entry) << entry.name;  // table order = enum order
  }
  EXPECT_EQ(up::variable_of(up::Endpoint::MovyApi), "NALVO_ENDPOINT_MOVY_API");
  auto missing = table.not_configured();
  // Four services have a default, the ones checked above. Adding or removing a default changes
  // this number.
  EXPECT_EQ(missing.size(), up::kEndpointEntries.size() - 4);
  EXPECT_EQ(missing.front(), "MEGAPLAY_SITE");
}

TEST(Endpoints, VariablesSetReplaceOrSwitchOff) {
  auto table = up::Endpoints::load(environment({
      {"NALVO_ENDPOINT_MOVY_API", "https://API.Movy.example:8443/v2"},
      {"NALVO_ENDPOINT_JIKAN_API", ""},
      {"NALVO_ENDPOINT_ANILIST_GRAPHQL", "https://graphql.mirror.example/"},
  }));
  ASSERT_TRUE(table) << table.error().message;
  // The host is lowered in both readings, but the port appears only in href. Code that compares
  // host values therefore does not see 8443.
  EXPECT_EQ(table->get(up::Endpoint::MovyApi)->href(), "https://api.movy.example:8443/v2");
  EXPECT_EQ(table->host(up::Endpoint::MovyApi), "api.movy.example");
  EXPECT_FALSE(table->configured(up::Endpoint::JikanApi));
  EXPECT_EQ(table->host(up::Endpoint::AnilistGraphql), "graphql.mirror.example");
}

// Something can play once any provider has its first address; the public
// APIs and the helper services alone play nothing.
TEST(Endpoints, AStreamProviderIsConfiguredByItsFirstAddress) {
  EXPECT_FALSE(up::Endpoints::defaults().any_stream_provider());
  for (const char* helper : {"SUBTITLE_SEARCH", "ID_MAPPING_API", "FRAMEX_SITE", "ANIKOTO_API"}) {
    // A single variable per table, so the answer can be due only to this helper.
    auto table = up::Endpoints::load(environment({{std::string("NALVO_ENDPOINT_") + helper, "https://a.example/"}}));
    ASSERT_TRUE(table) << helper;
    EXPECT_FALSE(table->any_stream_provider()) << helper;
  }
  // Each listed endpoint is set alone, which shows that one is enough and that no provider relies
  // on a second address.
  for (auto endpoint : up::kStreamProviderEntries) {
    auto table = up::Endpoints::load(environment({{up::variable_of(endpoint), "https://a.example/"}}));
    ASSERT_TRUE(table) << up::variable_of(endpoint);
    EXPECT_TRUE(table->any_stream_provider()) << up::variable_of(endpoint);
  }
}

TEST(Endpoints, BadValuesStopStartUpNamingTheVariable) {
  // The second column is searched for inside the message, so the wording around it may change.
  // Plain http is refused here, although the media client itself can fetch over http. The host and
  // port rules refuse the same kinds of target as for redirects, including 0x7f.1 as a spelling of
  // 127.0.0.1.
  const std::pair<const char*, const char*> cases[] = {
      {"not an address", "not a valid address"},
      {"http://api.example/", "not an https address"},
      {"ftp://api.example/", "not an https address"},
      {"https://user:pw@api.example/", "carries credentials"},
      {"https://api.example/?key=1", "no query"},
      {"https://127.0.0.1/", "target address is not public"},
      {"https://0x7f.1/", "target address is not public"},
      {"https://[::1]/", "target address is not public"},
      {"https://localhost/", "reserved target hostname"},
      {"https://nas.home.arpa/", "reserved target hostname"},
      {"https://api.example:22/", "privileged target port"},
  };
  for (const auto& [value, reason] : cases) {
    auto table = up::Endpoints::load(environment({{"NALVO_ENDPOINT_TITLES_API", value}}));
    // One bad value fails the whole load; no table with the entry left out is returned.
    ASSERT_FALSE(table) << value;
    EXPECT_NE(table.error().message.find("NALVO_ENDPOINT_TITLES_API"), std::string::npos);
    EXPECT_NE(table.error().message.find(reason), std::string::npos) << table.error().message;
  }
}

// The default filter hides the engine's events; this line it shows, so a
// first run says what is missing without any log setting.
TEST(Endpoints, NotConfiguredIsOneLineUnderTheDefaultFilter) {
  // The sink writes into this stream by reference, so it is declared first and must outlive the
  // logging done here.
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  platform::log::install(*platform::log::Filter::parse(platform::log::kDefaultFilter), sink);
  up::Endpoints::defaults().log_not_configured();
  // Flushed before the text is read, so a line still held by the logger is not missed.
  platform::log::flush();
  std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("outside services not configured"), std::string::npos);
  // Names are joined by commas in table order; a service with a default, such as JIKAN_API, must
  // not be among them.
  EXPECT_NE(text.find("MEGAPLAY_SITE,MEGAVID_SITE,"), std::string::npos) << text;
  EXPECT_EQ(text.find("JIKAN_API"), std::string::npos);
}

// Gives every site used by a header profile an address. The shapes differ so the tests can see
// what the headers keep: one has a path, one lacks the final slash and one has a port of its own.
// All values must be valid, because the load result is dereferenced without a check.
up::Endpoints all_sites() {
  std::map<std::string, std::string, std::less<>> values;
  const std::pair<const char*, const char*> sites[] = {
      {"MEGAPLAY_SITE", "https://megaplay.example/embed"}, {"MEGAVID_SITE", "https://megavid.example/"},
      {"FRAMEX_MEDIA", "https://media.framex.example"},    {"FRAMEX_SITE", "https://framex.example/"},
      {"FRAMEX_PLAYER_A", "https://player-a.example/"},    {"FRAMEX_PLAYER_B", "https://player-b.example/"},
      {"FRAMEX_PLAYER_C", "https://player-c.example:8443/"}, {"FRAMEX_PLAYER_D", "https://player-d.example/"},
      {"MOVY_SITE", "https://movy.example/"},
  };
  for (const auto& [name, value] : sites) values[std::string("NALVO_ENDPOINT_") + name] = value;
  return *up::Endpoints::load(environment(values));
}

TEST(HeaderProfiles, EachProviderSendsItsSite) {
  up::HeaderProfiles profiles(all_sites());
  using P = up::HeaderProfile;
  const std::pair<up::ProfileProvider, P> cases[] = {
      {up::Megaplay{}, P{{"referer", "https://megaplay.example/"}}},
      {up::Megavid{}, P{{"referer", "https://megavid.example/"}}},
      {up::FramexAnime{},
       P{{"referer", "https://media.framex.example/"}, {"origin", "https://media.framex.example"}}},
      {up::FramexMovie{up::FramexServer::Valkyrie0},
       P{{"referer", "https://player-a.example/"}, {"origin", "https://player-a.example"}}},
      {up::FramexMovie{up::FramexServer::Valkyrie1},
       P{{"referer", "https://player-a.example/"}, {"origin", "https://player-a.example"}}},
      {up::FramexMovie{up::FramexServer::HogRider},
       P{{"referer", "https://player-b.example/"}, {"origin", "https://player-b.example"}}},
      {up::FramexMovie{up::FramexServer::Lavahound},
       P{{"referer", "https://player-c.example:8443/"}, {"origin", "https://player-c.example:8443"}}},
      {up::FramexMovie{up::FramexServer::SuperBarbarian},
       P{{"referer", "https://player-d.example/"}, {"origin", "https://player-d.example"}}},
      {up::FramexTitle{}, P{{"referer", "https://framex.example/"}, {"origin", "https://framex.example"}}},
      {up::Movy{}, P{{"referer", "https://movy.example/"}, {"origin", "https://movy.example"}}},
  };
  for (const auto& [provider, expected] : cases) {
    auto profile = profiles.provider_header_profile(provider);
    // The comparison includes field order, referer first, which the index-based check below relies
    // on. The index printed on failure is the same for every FramexMovie server.
    EXPECT_EQ(profile, expected) << provider.index();
    if (profile.size() == 2) {
      EXPECT_EQ(profile[0].second, profile[1].second + "/");
    }
  }
}

TEST(HeaderProfiles, TheEnginesProviderValuesMapOntoTheSameProfiles) {
  up::HeaderProfiles profiles(all_sites());
  using velto::StreamProvider;
  // The digit in the stored value picks the server: 0 is Valkyrie0 and 3 is Lavahound.
  const std::pair<StreamProvider, up::ProfileProvider> cases[] = {
      {StreamProvider::FramexMovie0, up::FramexMovie{up::FramexServer::Valkyrie0}},
      {StreamProvider::FramexMovie3, up::FramexMovie{up::FramexServer::Lavahound}},
      {StreamProvider::Megaplay, up::Megaplay{}},
      {StreamProvider::Megavid, up::Megavid{}},
      {StreamProvider::FramexAnime, up::FramexAnime{}},
      {StreamProvider::FramexTitle, up::FramexTitle{}},
      {StreamProvider::Movy, up::Movy{}},
  };
  for (const auto& [stored, provider] : cases) {
    // Compares the two overloads with each other; the header values themselves are fixed by the
    // test above.
    EXPECT_EQ(profiles.provider_header_profile(stored), profiles.provider_header_profile(provider));
  }
  // 8 is no provider: nothing is looked up for it.
  EXPECT_TRUE(profiles.provider_header_profile(static_cast<StreamProvider>(8)).empty());
}

TEST(HeaderProfiles, UnconfiguredSitesAndUnknownBytesGiveNothing) {
  // None of the default addresses is a provider site, so these profiles must be empty and not hold
  // headers with blank values.
  up::HeaderProfiles profiles(up::Endpoints::defaults());
  EXPECT_TRUE(profiles.provider_header_profile(up::Movy{}).empty());
  EXPECT_TRUE(profiles.provider_header_profile(up::FramexMovie{up::FramexServer::HogRider}).empty());

  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int byte = 0; byte < 256; ++byte) {
    auto provider = up::profile_provider_from_byte(static_cast<std::uint8_t>(byte));
    // Byte 8 is a gap between known values, so a plain upper bound would not be a correct test.
    bool known = byte <= 7 || byte == 9 || byte == 10;
    EXPECT_EQ(provider.has_value(), known) << byte;
  }
  auto server3 = up::profile_provider_from_byte(3);
  ASSERT_TRUE(server3);
  EXPECT_EQ(std::get<up::FramexMovie>(*server3).server, up::FramexServer::Lavahound);
  EXPECT_TRUE(std::holds_alternative<up::Movy>(*up::profile_provider_from_byte(10)));
}

}  // namespace
