// The identity resolution against all fakes together.
#include "portun/src/orvo/identity/resolve_identity.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "portun/src/orvo/errors/messages.hpp"
#include "portun/tests/orvo/support/orvo_fixture.hpp"

namespace orvo {
namespace {

using nlohmann::json;
using nalvo::testing::graphql_data;
using nalvo::testing::rate_limited;

// Runs the uncached resolution from a request body to the merged identity, with AniList, Jikan,
// Kitsu and anikoto all scripted. The request's own ids are looked up first, a title search at
// AniList comes in when no AniList id is known, and Kitsu can add ids of further services.
// mapping_confidence tells which way led to the result: "direct", "mapped" or "title". Failed
// lookups show in mapping_warnings, and services_unavailable separates services that were down
// from ids that are simply unknown. Replies have to be scripted before resolve() is called.
constexpr const char* kById = "Media(id:$id, type:ANIME)";
constexpr const char* kSearch = "Page(perPage:10)";

// The identity carries its warnings in decorated form, so the expected text is built with the same
// function and follows any change of wording.
const std::string kLookupFailed = decorate_error_message(kLookupFailedWarning);
const std::string kNotIdentified = decorate_error_message(kTitleNotIdentifiedWarning);

const json kFrierenMedia = {{"id", 154587},
                            {"idMal", 52991},
                            {"title", {{"romaji", "Sousou no Frieren"}, {"english", "Frieren: Beyond Journey's End"}, {"native", "葬送のフリーレン"}}},
                            {"synonyms", {"Frieren at the Funeral"}},
                            {"format", "TV"},
                            {"season", "FALL"},
                            {"seasonYear", 2023},
                            {"episodes", 28},
                            {"startDate", {{"year", 2023}}},
                            {"externalLinks", {{{"site", "Official Site"}, {"url", "https://frieren-anime.example/"}}}}};

struct ResolveIdentityTest : ::testing::Test {
  orvo_test::Services services;
  std::shared_ptr<MetadataState> state = services.state();

  std::optional<AnimeIdentity> resolve(const char* body) {
    auto request = parse_resolve_request(json::parse(body));
    // The ASSERT macros return without a value and cannot be used in a function that returns one.
    // Each body passed here must be one the parser accepts, since the next line dereferences the
    // result.
    EXPECT_TRUE(request) << body;
    return services.run(resolve_identity(*state, *request));
  }
  // Adds up all four journals, so a zero shows that no service at all was asked.
  std::size_t outside_requests() {
    return services.anilist.service().journal().size() + services.jikan.service().journal().size() +
           services.kitsu.service().journal().size() + services.anikoto.service().journal().size();
  }
};

TEST_F(ResolveIdentityTest, NeitherIdsNorTitle) {
  EXPECT_FALSE(resolve("{}"));
  // A season and a year narrow a search but name no anime, so there is nothing to look up.
  EXPECT_FALSE(resolve(R"({"season":"FALL","year":2020})"));
  EXPECT_EQ(outside_requests(), 0u);
}

TEST_F(ResolveIdentityTest, AnIdNoServiceKnowsIsStillTheRequestsOwn) {
  const auto identity = resolve(R"({"ids":{"simkl":"12345"}})");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->ids.dump(), R"({"simkl":"12345"})");
  EXPECT_EQ(identity->mapping_confidence, "direct");
  EXPECT_TRUE(identity->mapping_sources.empty());
  // No lookup exists for this id, so none has failed and there is no warning. The unusable ids in
  // the next test do get one.
  EXPECT_TRUE(identity->mapping_warnings.empty());
  EXPECT_EQ(outside_requests(), 0u);
}

TEST_F(ResolveIdentityTest, UnusableIdsSendNothingAndWarnOnce) {
  // 2147483648 is one more than the largest signed 32-bit integer, the range of a GraphQL Int. The
  // third body has three bad ids and still gives a single warning.
  for (const char* body : {R"({"ids":{"anilist":"abc"}})", R"({"ids":{"anilist":"2147483648"}})",
                           R"({"ids":{"anilist":"..","mal":".","anikoto":".."}})", R"({"ids":{"mal":"5a"}})"}) {
    const auto identity = resolve(body);
    ASSERT_TRUE(identity) << body;
    EXPECT_EQ(identity->mapping_warnings, std::vector<std::string>{kLookupFailed}) << body;
    EXPECT_EQ(identity->mapping_confidence, "direct") << body;
    // The ids were refused before any request to their services, which says nothing about whether
    // those services are up.
    EXPECT_FALSE(identity->services_unavailable) << body;
  }
  EXPECT_EQ(services.anilist.calls(kById), 0u);
  EXPECT_TRUE(services.jikan.service().journal().empty());
  EXPECT_TRUE(services.anikoto.service().journal().empty());
}

TEST_F(ResolveIdentityTest, AllServicesDown) {
  services.anilist.on_query(kById, {rate_limited(1)});
  services.jikan.route("/anime/52991/full").reply(503, "<html>busy</html>");
  services.anikoto.route("/series/frieren").reply(500);
  const auto identity = resolve(R"({"ids":{"anilist":154587,"mal":52991,"anikoto":"frieren"},"title":"Frieren"})");
  ASSERT_TRUE(identity);
  // Three failed lookups share one warning; it is not repeated for each service.
  EXPECT_EQ(identity->mapping_warnings, std::vector<std::string>{kLookupFailed});
  // The ids of the request survive although none of them could be confirmed.
  EXPECT_EQ(identity->ids.dump(), R"({"anikoto":"frieren","anilist":"154587","mal":"52991"})");
  EXPECT_EQ(identity->titles, std::vector<std::string>{"Frieren"});
  EXPECT_EQ(services.anilist.calls(kById), 3u);  // three attempts
  // 429, 503 and 500 are failures of the service and not answers about the id, so the result is
  // marked as one that may improve later.
  EXPECT_TRUE(identity->services_unavailable);
}

// Every service answers that it does not know the id: the lookups failed (the
// warning says so) but no service was down.
TEST_F(ResolveIdentityTest, IdsNoServiceKnows) {
  services.anilist.on_query(
      kById, {nalvo::testing::json_reply(404, {{"errors", {{{"message", "Not Found."}, {"status", 404}}}},
                                               {"data", {{"Media", nullptr}}}})});
  services.jikan.route("/anime/99999999/full")
      .reply(404, R"({"status":404,"type":"BadResponseException","message":"Resource does not exist","error":"404 on https://myanimelist.net/anime/99999999/"})")
      .header("Content-Type", "application/json");
  services.anikoto.route("/series/missing").reply(404, R"({"status":404,"message":"Not Found"})");
  const auto identity = resolve(R"({"ids":{"anilist":"999","mal":"99999999","anikoto":"missing"}})");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->mapping_warnings, std::vector<std::string>{kLookupFailed});
  EXPECT_EQ(identity->mapping_confidence, "direct");
  EXPECT_FALSE(identity->services_unavailable);
  EXPECT_EQ(services.anilist.calls(kById), 1u);  // a 404 is not retried
}

// The request's own Kitsu id is the one lookup made for it: when Kitsu gives
// nothing the identity says its lookup failed, instead of a bare "direct".
TEST_F(ResolveIdentityTest, AKitsuIdKitsuDoesNotAnswerForWarns) {
  services.kitsu.route("/anime/404404/mappings")
      .reply(404, R"({"errors":[{"title":"Record not found","detail":"The record identified by 404404 could not be found.","code":"404","status":"404"}]})")
      .header("Content-Type", "application/vnd.api+json");
  services.kitsu.route("/anime/503503/mappings").reply(503, "<html><body>503 Service Unavailable</body></html>");
  // Each pair is an id and the expected services_unavailable. Only that flag differs between the
  // 404 and the 503; ids, confidence and warning are the same.
  for (const auto& [id, unavailable] : {std::pair{"404404", false}, std::pair{"503503", true}}) {
    // Doubled braces stand for single ones in the format text, giving {"ids":{"kitsu":"404404"}}.
    // The temporary string lives until the end of the statement, so its pointer stays valid while
    // resolve() runs.
    const auto identity = resolve(fmt::format(R"({{"ids":{{"kitsu":"{}"}}}})", id).c_str());
    ASSERT_TRUE(identity) << id;
    EXPECT_EQ(identity->ids.dump(), fmt::format(R"({{"kitsu":"{}"}})", id)) << id;
    EXPECT_EQ(identity->mapping_confidence, "direct") << id;
    EXPECT_EQ(identity->mapping_warnings, std::vector<std::string>{kLookupFailed}) << id;
    EXPECT_TRUE(identity->mapping_sources.empty()) << id;
    EXPECT_EQ(identity->services_unavailable, unavailable) << id;
  }
}

TEST_F(ResolveIdentityTest, DirectLookupsMergeInTheirOrderAndTheRequestWins) {
  services.anikoto.series("frieren-18542", {{"title", "Frieren"}, {"year", 2024}, {"season", "Fall"},
                                            {"terms_by_type", {{"type", {"TV"}}}}, {"mal_id", 52991}});
  services.anilist.on_query(kById, {graphql_data({{"Media", kFrierenMedia}})});
  services.jikan.anime(52991, {{"mal_id", 52991}, {"title", "Sousou no Frieren"}, {"type", "TV"}, {"episodes", 28},
                               {"external", {{{"name", "AniDB"}, {"url", "https://anidb.net/anime/17617"}}}}});
  // The MAL id sits beside the ids object and not inside it; both places are read.
  const auto identity = resolve(R"({"ids":{"anikoto":"frieren-18542","anilist":"154587"},"mal_id":52991,"title":"Frieren",)"
                                R"("format":"ONA","year":2022})");
  ASSERT_TRUE(identity);
  // The AniDB id 17617 comes from the link in the Jikan record, the one id that no other source
  // here supplies.
  EXPECT_EQ(identity->ids.dump(),
            R"({"anidb":"17617","anikoto":"frieren-18542","anilist":"154587","mal":"52991"})");
  EXPECT_EQ(identity->titles, (std::vector<std::string>{"Frieren", "Sousou no Frieren", "Frieren: Beyond Journey's End",
                                                        "葬送のフリーレン", "Frieren at the Funeral"}));
  // Three years compete: 2022 from the request, 2024 from anikoto and 2023 from AniList. The
  // request's own value wins, as its "ONA" does over "TV".
  EXPECT_EQ(identity->year, 2022);
  EXPECT_EQ(identity->format, "ONA");
  // The request names no season, so the first service in the order decides: anikoto's "Fall" stays
  // and AniList's "FALL" comes too late.
  EXPECT_EQ(identity->season, "Fall");
  EXPECT_EQ(identity->episodes, 28);
  EXPECT_EQ(identity->mapping_sources, (std::vector<std::string>{"anikoto", "anilist", "jikan"}));
  EXPECT_TRUE(identity->mapping_warnings.empty());
  EXPECT_EQ(identity->mapping_confidence, "direct");
  // The AniList id was in the request, so the title is not searched for.
  EXPECT_EQ(services.anilist.calls(kSearch), 0u);
}

TEST_F(ResolveIdentityTest, ATitleAloneFoundByAnilistAndMappedByKitsu) {
  services.anilist.on_query(kSearch, {graphql_data({{"Page", {{"media", {kFrierenMedia}}}}})});
  services.kitsu.mapping_search("anilist/anime", "154587", "9001")
      .mapping_item("9001", "46474", {{"canonicalTitle", "Sousou no Frieren"}, {"episodeCount", 28}})
      .mappings("46474", {{"anidb", "17617"}, {"thetvdb/series", "424536"}});
  // The title has a curly apostrophe and AniList's a straight one, and they still match.
  const auto identity = resolve(R"({"title":"Frieren: Beyond Journey’s End","year":2023})");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->mapping_sources, (std::vector<std::string>{"anilist-title-search", "kitsu"}));
  // The confidence is "mapped" because Kitsu confirmed the AniList id found by title; without
  // Kitsu it is "title", as the next test shows.
  EXPECT_EQ(identity->mapping_confidence, "mapped");
  // The MAL id comes from the AniList record, the Kitsu id from the item of mapping 9001, and the
  // AniDB and TVDB ids from the mappings of anime 46474.
  EXPECT_EQ(identity->ids.dump(),
            R"({"anidb":"17617","anilist":"154587","kitsu":"46474","mal":"52991","tvdb":"424536"})");
}

TEST_F(ResolveIdentityTest, ATitleAloneWithoutKitsuIsATitleMatch) {
  services.anilist.on_query(kSearch, {graphql_data({{"Page", {{"media", {kFrierenMedia}}}}})});
  // No Kitsu route is scripted, so the mapping search fails. The title match is still a result,
  // only with the lower confidence.
  const auto identity = resolve(R"({"title":"Sousou no Frieren"})");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->mapping_confidence, "title");
  EXPECT_EQ(identity->titles.front(), "Sousou no Frieren");
  // The title comes from the request and again from the AniList record, and is listed once.
  EXPECT_EQ(std::ranges::count(identity->titles, "Sousou no Frieren"), 1);
}

TEST_F(ResolveIdentityTest, ATitleNothingIdentifies) {
  services.anilist.on_query(kSearch, {graphql_data({{"Page", {{"media", json::array()}}}})});
  // A title alone must lead to some id, otherwise there is no identity. A request with an id gets
  // one even when every lookup fails.
  EXPECT_FALSE(resolve(R"({"title":"No Such Anime"})"));
}

TEST_F(ResolveIdentityTest, AKnownMalIdSearchesWithTheFirstTitleWithoutWarning) {
  services.jikan.anime(52991, {{"mal_id", 52991}, {"title", "Sousou no Frieren"}, {"year", 2023}});
  services.anilist.on_query(kSearch, {graphql_data({{"Page", {{"media", json::array()}}}})});
  // The request has no title. The one searched for, "Sousou no Frieren", comes from the Jikan
  // record, so the search has to run after the direct lookups.
  const auto identity = resolve(R"({"mal_id":52991})");
  ASSERT_TRUE(identity);
  EXPECT_EQ(services.anilist.calls(kSearch), 1u);
  // The empty search adds no warning, because the lookup of the request's own id succeeded.
  EXPECT_TRUE(identity->mapping_warnings.empty());
  EXPECT_EQ(identity->mapping_confidence, "direct");
}

TEST_F(ResolveIdentityTest, ServicesThatDisagreeKeepTheFirstAnswer) {
  // anikoto names one AniList id, AniList's own record a MAL id Jikan denies.
  services.anikoto.series("x1", {{"ani_id", 154587}, {"mal_id", 52991}});
  services.jikan.anime(52991, {{"mal_id", 52991}, {"title", "Sousou no Frieren"},
                               {"external", {{{"name", "AniList"}, {"url", "https://anilist.co/anime/999/"}}}}});
  const auto identity = resolve(R"({"ids":{"anikoto":"x1","mal":"52991"}})");
  ASSERT_TRUE(identity);
  // The link in the Jikan record names 999, but anikoto was read earlier and its 154587 is kept.
  // The order of the lookups therefore decides between services that contradict each other.
  EXPECT_EQ(identity->ids["anilist"], "154587");
  EXPECT_EQ(identity->ids["mal"], "52991");
}

}  // namespace
}  // namespace orvo
