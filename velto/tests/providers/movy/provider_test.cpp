// The movy provider against the fake movy services: the whole road from a
// request to a finished source, the race over servers, the caches, the seed,
// and what each kind of bad reply ends as.
#include "velto/src/providers/movy/media_lookup.hpp"
#include "velto/src/providers/movy/movy_api.hpp"
#include "velto/src/providers/movy/movy_json.hpp"
#include "velto/src/providers/provider_table.hpp"
#include "velto/src/providers/provider_rules.hpp"
#include "velto/tests/providers/movy/movy_fixture.hpp"
#include "velto/tests/providers/movy/mp4_boxes.hpp"
#include "velto/tests/support/started_at_once.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <set>

namespace {

using namespace movy_test;

// A movie with its details and subtitle search served, and the servers
// given their documents.
void serve_blue_sky(Fixture& f, Json details = blue_sky()) {
  // Both replies hang on exact targets for id 42. A test adds its servers itself, and may pass
  // other details in place of the default ones.
  f.movy.lookup(kMovieDetailsTarget, json_reply(200, details));
  f.movy.search("/search?id=42",
                json_reply(200, Json::array({{{"url", "https://subs.fake-movy.net/42/en.vtt"},
                                              {"language", "English"}, {"display", "English"}}})));
}

// Every other server of the movie 42 is in the memo, so the race has one
// attempt and its kind is the outcome.
void only_server(Fixture& f, std::string_view name) {
  // The memo key is title, episode and server name, so these notes count for episode 1 of movie 42
  // alone. They must be in place before the resolve starts.
  const velto::TitleKey title{velto::TitleKind::Movie, 42, 0};
  for (const auto& server : velto::MOVY_SERVERS) {
    if (server.name != name) {
      f.engine->caches.movy.server_memo.insert({title, 1, std::string(server.name)}, velto::MovyServerNote{});
    }
  }
}

// Runs the provider's coroutine to its end under f.context, the fixture's own context with its
// shortened timings, and hands back the source or the error kind.
velto::Result<velto::ResolvedSource> resolve(Fixture& f, const StreamRequest& request) {
  return f.run(velto::resolve_movy(f.context, request));
}

// Returns the paths in journal order and keeps repeats, so a server asked twice is listed twice.
// Seed requests go to the same host but do not end in /sources and are left out.
std::vector<std::string> sources_paths(const Fixture& f) {
  std::vector<std::string> paths;
  for (const auto& r : f.movy.journal()) {
    if (r.host == FakeMovy::kApiHost && r.path.ends_with("/sources")) paths.push_back(r.path);
  }
  return paths;
}

TEST(MovyProvider, AMovieComesFromItsServerWithTheSearchSubtitles) {
  Fixture f;
  serve_blue_sky(f);
  const std::string master = f.movy.hls_title("t42", 5400, {720, 1080});
  f.movy.server("miami", {{"playlist", master}});

  auto source = resolve(f, movie_request());
  ASSERT_TRUE(source) << velto::to_string(source.error());
  EXPECT_EQ(source->provider, velto::StreamProvider::Movy);
  EXPECT_EQ(source->url, master);
  EXPECT_EQ(source->details.server, "miami");
  EXPECT_NE(source->generation, 0u);
  ASSERT_EQ(source->tracks.size(), 1u);
  // The search reply says "English" in words, while the finished track carries the two-letter
  // code.
  EXPECT_EQ(source->tracks[0].language, "en");
  // The languages on offer are more than the one track shows, and the comparison also fixes their
  // alphabetical order.
  EXPECT_EQ(source->details.languages, (std::vector<std::string>{"de", "en", "es", "fr", "hi"}));

  // The sources request: the title escaped twice, then enc and the seed.
  const auto journal = f.movy.journal();
  // The iterators found here and below point into the local copy of the journal, which therefore
  // has to outlive the checks made through them.
  auto request = std::ranges::find_if(journal, [](const auto& r) { return r.path == "/miami/sources"; });
  ASSERT_NE(request, journal.end());
  // The first escape turns the space of the title into %20 and the second turns that percent sign
  // into %25, which gives %2520. The seed is escaped once: s3ed+/x becomes s3ed%2B%2Fx. A movie
  // sends 1 for both episodeId and seasonId. The comparison is on the exact text, so a change in
  // the order of the pairs fails here too.
  EXPECT_EQ(request->target,
            "/miami/sources?title=Blue%2520Sky&mediaType=movie&year=2001&episodeId=1&seasonId=1&tmdbId=42"
            "&imdbId=tt0000042&enc=2&seed=s3ed%2B%2Fx");
  // The referer has a closing slash and the origin has none.
  EXPECT_EQ(request->header("referer"), "https://www.fake-movy.net/");
  EXPECT_EQ(request->header("origin"), "https://www.fake-movy.net");
  auto details = std::ranges::find_if(journal, [](const auto& r) { return r.host == FakeMovy::kLookupHost; });
  ASSERT_NE(details, journal.end());
  EXPECT_EQ(details->header("accept"), "application/json");
}

// Three servers answer without delay, so their candidates meet in one race. Boise wins by its 2160
// variant over 1080 and 720, although miami comes first in the server order.
TEST(MovyProvider, TheTallestCandidateWinsTheRace) {
  Fixture f;
  serve_blue_sky(f);
  f.movy.server("miami", {{"playlist", f.movy.hls_title("low", 5400, {720})}});
  f.movy.server("boise", {{"playlist", f.movy.hls_title("high", 5400, {2160, 1080})}});
  f.movy.server("nashville", {{"playlist", f.movy.hls_title("mid", 5400, {1080})}});

  auto source = resolve(f, movie_request());
  ASSERT_TRUE(source);
  EXPECT_EQ(source->details.server, "boise");
}

// Every server of the movie 42 but `names` is in the memo.
void only_servers(Fixture& f, std::initializer_list<std::string_view> names) {
  // Works like only_server for several names. It only takes the others out of the race: a server
  // in `names` still needs a document or a reply from the test.
  const velto::TitleKey title{velto::TitleKind::Movie, 42, 0};
  for (const auto& server : velto::MOVY_SERVERS) {
    if (std::ranges::find(names, server.name) == names.end()) {
      f.engine->caches.movy.server_memo.insert({title, 1, std::string(server.name)}, velto::MovyServerNote{});
    }
  }
}

// Once a good candidate is held the race closes: 0.5 s later when it has a
// 2160-line variant, 1.5 s later otherwise. A taller candidate a second after
// the first one therefore wins only over a shorter first one. The program's
// own windows, not the fixture's quartered ones.
TEST(MovyProvider, TheRaceClosesSoonerAfterAnUltraHdCandidate) {
  // The second candidate is the taller one in both rows, so height alone would make boise win
  // twice. Only the moment at which the race closes can give miami the first row.
  const struct {
    std::uint32_t first, second;
    const char* winner;
  } cases[] = {
      {2160, 4320, "miami"},  // closed 0.5 s after the first
      {1080, 2160, "boise"},  // still open 1 s after the first
  };
  for (const auto& c : cases) {
    Fixture f;
    serve_blue_sky(f);
    f.movy.server("miami", {{"playlist", f.movy.hls_title("first", 5400, {c.first})}});
    // The delay of 1000 ms lies between the two windows, which is why one delay can tell them
    // apart.
    f.movy.server("boise", {{"playlist", f.movy.hls_title("second", 5400, {c.second})}}, 1000ms);
    // With the other servers gone, these two fit into the three attempts that run at once. Boise
    // therefore starts together with miami and does not wait for a slot, which would add to its
    // delay.
    only_servers(f, {"miami", "boise"});
    // A default MovyTimings holds the full windows. With the quartered ones even the longer window
    // would close after 0.375 s, before boise answers, and the second row would fail.
    const velto::MovyContext context{f.resolution->provider_context, f.decipher, velto::MovyTimings{}};
    auto source = f.run(velto::resolve_movy(context, movie_request()));
    ASSERT_TRUE(source) << c.first << ": " << velto::to_string(source.error());
    EXPECT_EQ(source->details.server, c.winner) << "first " << c.first << ", second " << c.second;
  }
}

// Servers that never answer: three attempts run, the fourth waits for one of
// them to end.
TEST(MovyProvider, ThreeServersAreTriedAtOnce) {
  Fixture f;
  serve_blue_sky(f);
  // Five servers are in the race and hold their replies back for 20 s, so a limit higher than
  // three would show as a higher count.
  for (const char* name : {"miami", "boise", "nashville", "chicago", "vegas"}) {
    f.movy.server(name, {{"playlist", f.movy.hls_title(name, 5400, {1080})}}, 20s);
  }
  only_servers(f, {"miami", "boise", "nashville", "chicago", "vegas"});
  // Servers asked (a retried request is the same server).
  auto asked = [&] {
    const auto paths = sources_paths(f);
    return std::set<std::string>(paths.begin(), paths.end()).size();
  };
  // The count must be exactly 3: a lower one means that attempts wait for one another too early, a
  // higher one that the limit is not kept.
  EXPECT_EQ(f.run(velto_test::started_at_once(velto::resolve_movy(f.context, movie_request()), asked, 3)), 3u);
}

// Each row gives miami a bad reply and boise a good one. Outside the 429 and 503 rows boise must
// win, so a broken reply costs its own attempt and nothing more.
TEST(MovyProvider, BadServersDoNotStopTheRace) {
  const std::string nested(10'000, '[');
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"not JSON once deciphered", Reply{.status = 200, .body = "00ff"}},
      {"not deciphering at all", Reply{.status = 200, .body = "<html>"}},
      {"not UTF-8", Reply{.status = 200, .body = "\xff\xfe"}},
      {"429 with retry-after", Reply{.status = 429, .headers = {{"Retry-After", "3"}}}},
      {"429 without retry-after", Reply{.status = 429}},
      {"503", Reply{.status = 503, .headers = {{"Retry-After", "1"}}}},
      {"500", Reply{.status = 500}},
      {"404", Reply{.status = 404}},
      {"never answers", Reply{.status = 200, .delay = 20s}},
  };
  for (const auto& c : cases) {
    Fixture f;
    serve_blue_sky(f);
    // server_reply takes a whole reply with its status and body, where server takes a document.
    // That is how a row can send bytes that do not decipher.
    f.movy.server_reply("miami", c.reply);
    f.movy.server("boise", {{"playlist", f.movy.hls_title("good", 5400, {1080})}});
    auto source = resolve(f, movie_request());
    // Miami and boise are asked side by side, so it depends on timing whether boise's request went
    // out before the refusal came back. Both endings are accepted, but no other winner and no
    // other error kind.
    if (c.reply.status == 429 || c.reply.status == 503) {
      // The movy API host now cools down: a server asked after the refusal
      // fails as rate limited, and that ends the race.
      if (source) {
        EXPECT_EQ(source->details.server, "boise") << c.name;
      } else {
        EXPECT_EQ(source.error(), StreamErrorKind::RateLimited) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(source) << c.name << ": " << velto::to_string(source.error());
    EXPECT_EQ(source->details.server, "boise") << c.name;
  }
}

// Calls fetch_movy_sources directly and not through the race, so the kind that one reply leads to
// comes back without the outcomes of other servers mixed in.
TEST(MovyProvider, EachBadSourcesReplyEndsAsItsKind) {
  // The brackets are balanced, so the text is valid JSON and its depth is the one ground for
  // refusing it. The row enciphers it with the fixture's seed and id 42, which lets it get past
  // deciphering and reach the JSON reader.
  const std::string deep = std::string(10'000, '[') + std::string(10'000, ']');
  // The body over the limit has 2,097,153 bytes, one more than 2 MiB. The number 1e999 is
  // well-formed JSON but too large for a double. A 404 says that the server lacks the title, hence
  // NotFound, whereas 500, 503 and unreadable bodies tell of trouble at the server and end as
  // Upstream.
  struct Case {
    const char* name;
    std::optional<Reply> reply;
    std::optional<Json> document;
    StreamErrorKind kind;
  } cases[] = {
      {"garbage", Reply{.status = 200, .body = "zz"}, std::nullopt, StreamErrorKind::Upstream},
      {"429", Reply{.status = 429, .headers = {{"Retry-After", "2"}}}, std::nullopt, StreamErrorKind::RateLimited},
      {"503", Reply{.status = 503}, std::nullopt, StreamErrorKind::Upstream},
      {"500", Reply{.status = 500}, std::nullopt, StreamErrorKind::Upstream},
      {"404", Reply{.status = 404}, std::nullopt, StreamErrorKind::NotFound},
      {"over 2 MiB", Reply{.status = 200, .body = std::string(2 * 1024 * 1024 + 1, 'a')}, std::nullopt,
       StreamErrorKind::TooLarge},
      {"nested 10,000 deep", Reply{.status = 200, .body = nalvo::testing::movy_test_encipher(deep, "s3ed+/x", 42)},
       std::nullopt, StreamErrorKind::Upstream},
      {"a number out of range", Reply{.status = 200, .body = nalvo::testing::movy_test_encipher(
                                                       R"({"sources":[{"url":"https://a.b/c.m3u8","quality":1e999}]})",
                                                       "s3ed+/x", 42)},
       std::nullopt, StreamErrorKind::Upstream},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.reply) f.movy.server_reply("miami", *c.reply);
    if (c.document) f.movy.server("miami", *c.document);
    // Id 42 has to agree in three places: this key, the details, and the id that the enciphered
    // rows were made with.
    const velto::MovySourcesKey key{velto::TitleKey{velto::TitleKind::Movie, 42, 0}, 1, "miami"};
    const Json details = blue_sky();
    auto outcome = f.run(velto::fetch_movy_sources(f.context, key, details));
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error(), c.kind) << c.name;
    // A failure leaves no entry behind, so a later request asks the server again instead of
    // getting the error from the cache.
    EXPECT_EQ(f.engine->caches.movy.sources.entry_count(), 0u) << c.name;
  }
}

// These documents decipher and parse but hold nothing to play: an object without members, an empty
// list, an array where an object belongs, and an address that is not a playlist. The server did
// answer, so the outcome is NotFound and not Upstream. The servers that have no document here must
// not change that.
TEST(MovyProvider, AServerWhoseDocumentHoldsNothingUsableIsUnavailable) {
  const Json documents[] = {Json::object(), Json{{"sources", Json::array()}}, Json::array(),
                            Json{{"playlist", "https://cdn.fake-movy.net/page.html"}}};
  for (const auto& document : documents) {
    Fixture f;
    serve_blue_sky(f);
    f.movy.server("miami", document);
    auto source = resolve(f, movie_request());
    ASSERT_FALSE(source) << document.dump();
    EXPECT_EQ(source.error(), StreamErrorKind::NotFound) << document.dump();
  }
}

// A master that is a web page was answered, with nothing to play: the title
// is unavailable there, not the provider down; one that goes unanswered is
// an outage.
TEST(MovyProvider, AMasterThatIsNotHlsFailsItsServer) {
  const struct {
    int status;
    const char* body;
    StreamErrorKind kind;
  } cases[] = {{200, "<html></html>", StreamErrorKind::NotFound}, {503, "<html></html>", StreamErrorKind::Upstream}};
  for (const auto& c : cases) {
    Fixture f;
    serve_blue_sky(f);
    // The route is set by hand because hls_title would serve a real playlist. The address ends in
    // .m3u8 and so passes the check on addresses, which leaves the reply of the CDN as the only
    // thing that can fail.
    f.movy.service().route_for(std::string(FakeMovy::kCdnHost), "GET", "/page/master.m3u8").reply(c.status, c.body);
    f.movy.server("miami", {{"playlist", "https://cdn.fake-movy.net/page/master.m3u8"}});
    // Miami's own kind has to reach the caller, and the outcomes of other servers could cover it,
    // above all in the row that expects Upstream.
    only_server(f, "miami");
    auto source = resolve(f, movie_request());
    ASSERT_FALSE(source) << c.status;
    EXPECT_EQ(source.error(), c.kind) << c.status;
  }
}

TEST(MovyProvider, VariantsOfTheWrongLengthAreDropped) {
  Fixture f;
  serve_blue_sky(f);
  const std::string master = f.movy.hls_title("short", 5400, {720, 1080});
  // The 1080 variant stops at 40 minutes.
  std::string cut = "#EXTM3U\n#EXT-X-TARGETDURATION:300\n";
  // Ten segments of 240 s make 2400 s against a title of 5400 s. The gap of 3000 s is far beyond
  // the tolerance, which is at most 900 s.
  for (int i = 0; i < 10; ++i) cut += "#EXTINF:240,\nv1s" + std::to_string(i) + ".ts\n";
  cut += "#EXT-X-ENDLIST\n";
  // hls_title has already served this path, so this route must be set after it to take its place.
  // Variants are numbered in the order of the heights, which makes v1 the 1080 one.
  f.movy.service().route_for(std::string(FakeMovy::kCdnHost), "GET", "/short/v1.m3u8").reply(200, cut);
  f.movy.server("miami", {{"playlist", master}});
  auto source = resolve(f, movie_request());
  ASSERT_TRUE(source);
  // The master is rewritten, not refused: the 720 variant stays and the taller one is gone from
  // the text.
  EXPECT_NE(source->master_text->find("v0.m3u8"), std::string::npos);
  EXPECT_EQ(source->master_text->find("v1.m3u8"), std::string::npos);
}

TEST(MovyProvider, TheAudioMustBeTheAskedLanguage) {
  // A language detected in the playlist goes before the one the server stands for, so Japanese
  // sound on miami is refused for en. An empty `audio` means that the playlist tells nothing, and
  // then miami counts as English.
  struct Case {
    const char* name;
    std::string audio;
    std::string requested;
    bool found;
  } cases[] = {
      {"English for en", "en", "en", true},
      {"Japanese for en", "ja", "en", false},
      {"nothing detected: the server's English stands", "", "en", true},
      {"nothing detected: the server's English is not German", "", "de", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    serve_blue_sky(f);
    // Miami is the one server with a playlist, so whether there is a source tells whether its
    // sound was accepted.
    f.movy.server("miami", {{"playlist", f.movy.hls_title("a", 5400, {1080}, c.audio)}});
    auto source = resolve(f, movie_request(42, c.requested));
    EXPECT_EQ(source.has_value(), c.found) << c.name;
  }
}

// A master without audio renditions whose one variant names an
// initialization segment with a sound track in `language` ("jpn", "eng").
std::string master_with_init_segment(Fixture& f, const std::string& name, std::string_view language) {
  // Serves a chain of four routes: master, media playlist, initialization segment and first media
  // segment. The master names no language, so a reader has to follow v.m3u8 to init.mp4 to learn
  // it.
  auto& cdn = f.movy.service();
  const std::string host(FakeMovy::kCdnHost);
  cdn.route_for(host, "GET", "/" + name + "/master.m3u8")
      .reply(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1920x1080\nv.m3u8\n");
  std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:540\n#EXT-X-MAP:URI=\"init.mp4\"\n";
  // Ten segments of 540 s add up to the 5400 s of the movie. With another sum the variant would be
  // dropped for its length, and the test would say nothing about the language.
  for (int i = 0; i < 10; ++i) media += "#EXTINF:540,\ns" + std::to_string(i) + ".m4s\n";
  media += "#EXT-X-ENDLIST\n";
  cdn.route_for(host, "GET", "/" + name + "/v.m3u8").reply(200, media);
  using namespace mp4_boxes;
  // The video track comes first and is marked "und", so code that takes the first track instead of
  // the first sound track finds no language.
  cdn.route_for(host, "GET", "/" + name + "/init.mp4")
      .reply(200, box("ftyp", "isom") + box("moov", track("vide", packed("und")) + track("soun", packed(language))));
  // Status 206 is the reply to a request for a byte range. Only the first segment has a route, so
  // a check of the media can go no further than s0.m4s.
  cdn.route_for(host, "GET", "/" + name + "/s0.m4s").reply(206, std::string(1024, 'x'));
  return "https://" + host + "/" + name + "/master.m3u8";
}

// The track carries a three-letter code and the request a two-letter one. "eng" becomes en and
// suits the request, while "jpn" becomes ja, which leaves nothing to play and ends as NotFound.
TEST(MovyProvider, TheInitializationSegmentTellsTheAudioLanguage) {
  struct Case {
    const char* track;
    bool found;
  } cases[] = {{"eng", true}, {"jpn", false}};
  for (const auto& c : cases) {
    Fixture f;
    serve_blue_sky(f);
    f.movy.server("miami", {{"playlist", master_with_init_segment(f, "init", c.track)}});
    only_server(f, "miami");
    auto source = resolve(f, movie_request());
    EXPECT_EQ(source.has_value(), c.found) << c.track;
    if (source) {
      EXPECT_EQ(source->language, "en");
    } else {
      EXPECT_EQ(source.error(), StreamErrorKind::NotFound) << c.track;
    }
  }
}

TEST(MovyProvider, AMasterOfMoreThan32VariantsIsRefusedUnread) {
  // The two counts stand on both sides of the limit: 32 is the highest that is accepted, 33 the
  // first that is refused.
  for (std::size_t count : {32u, 33u}) {
    Fixture f;
    serve_blue_sky(f);
    // The variants all have the same height, so the two rounds differ in nothing but the count.
    const std::string master = f.movy.hls_title("many", 5400, std::vector<std::uint32_t>(count, 720));
    f.movy.server("miami", {{"playlist", master}});
    only_server(f, "miami");
    auto source = resolve(f, movie_request());
    EXPECT_EQ(source.has_value(), count == 32) << count;
    if (count == 33) {
      EXPECT_EQ(source.error(), StreamErrorKind::NotFound);
      // The prefix fits the variant playlists but not /many/master.m3u8. No request under it means
      // that the refusal came from the master's text alone.
      EXPECT_EQ(f.movy.requests(FakeMovy::kCdnHost, "/many/v"), 0u);
    }
  }
}

// The sound is Japanese and the length is right in every row, so the subtitles alone decide. No
// subtitle search is served for id 77, which leaves the tracks of the server's document as the one
// place to find them.
TEST(MovyProvider, AnAnimeSubNeedsEnglishSubtitles) {
  struct Case {
    const char* name;
    Json document_subtitles;
    bool found;
  } cases[] = {
      {"none", Json::array(), false},
      {"an English track", Json::array({{{"url", "https://subs.fake-movy.net/77/en.vtt"}, {"lang", "en"}}}), true},
      {"a French track", Json::array({{{"url", "https://subs.fake-movy.net/77/fr.vtt"}, {"lang", "fr"}}}), false},
  };
  for (const auto& c : cases) {
    Fixture f;
    // A mapping of type MOVIE leads straight to id 77, so this needs no find request, unlike a
    // show episode.
    f.movy.mapping("/mappings?mal_id=5",
                   json_reply(200, {{"mappings", {{"mal_id", 5}, {"themoviedb_id", 77}, {"type", "MOVIE"}}}}));
    f.movy.lookup("/3/movie/77?append_to_response=external_ids,translations",
                  json_reply(200, {{"id", 77}, {"title", "Film"}, {"runtime", 90}, {"original_language", "ja"}}));
    f.movy.server("miami", {{"playlist", f.movy.hls_title("film", 5400, {1080}, "ja")},
                            {"subtitles", c.document_subtitles}});
    // The memo must be filled under the mapped id 77, since the servers are tried for that title
    // and not for the anime id of the request.
    const velto::TitleKey title{velto::TitleKind::Movie, 77, 0};
    for (const auto& server : velto::MOVY_SERVERS) {
      if (server.name != "miami") f.engine->caches.movy.server_memo.insert({title, 1, std::string(server.name)}, {});
    }
    // The arguments are episode, anilist_id and mal_id. A 0 means that the id is not given, so the
    // mapping is asked for by mal_id.
    auto source = resolve(f, anime_request(1, 0, 5));
    EXPECT_EQ(source.has_value(), c.found) << c.name;
  }
}

// Both calls must succeed for the counts to mean anything. One request each for details, sources
// and seed then shows that the second call lived on the caches of the same engine.
TEST(MovyProvider, RepeatedRequestsShareTheCachedReplies) {
  Fixture f;
  serve_blue_sky(f);
  f.movy.server("miami", {{"playlist", f.movy.hls_title("t", 5400, {1080})}});
  ASSERT_TRUE(resolve(f, movie_request()));
  ASSERT_TRUE(resolve(f, movie_request()));
  EXPECT_EQ(f.movy.requests(FakeMovy::kLookupHost, "/3/movie/42"), 1u);
  EXPECT_EQ(f.movy.requests(FakeMovy::kApiHost, "/miami/sources"), 1u);
  EXPECT_EQ(f.movy.requests(FakeMovy::kApiHost, "/seed"), 1u);
}

TEST(MovyProvider, AStaleSeedIsReplacedOnce) {
  Fixture f;
  serve_blue_sky(f);
  f.movy.server("miami", {{"playlist", f.movy.hls_title("t", 5400, {1080})}});
  // By its own expiry the seed is good for another hour, so age gives no reason to replace it.
  // Only the refusal of the sources request shows that it is stale. Seeds are kept by title id,
  // here 42.
  f.engine->caches.movy.seeds.insert(42, velto::MovySeed{"old", std::chrono::steady_clock::now() + 1h});
  auto source = resolve(f, movie_request());
  ASSERT_TRUE(source);
  EXPECT_EQ(f.movy.requests(FakeMovy::kApiHost, "/seed"), 1u);
  // The new seed has also taken the old one's place in the cache, so the next request does not
  // start with the refused one.
  EXPECT_EQ(f.engine->caches.movy.seeds.get(42)->seed, "s3ed+/x");

  // A seed the API keeps refusing: two passes, then Upstream.
  Fixture g;
  // The seed endpoint itself now hands out a seed that the sources request refuses, so fetching a
  // new one cannot help.
  g.movy.seed_reply(json_reply(200, {{"seed", "never-right"}}));
  g.movy.server("miami", {{"playlist", "https://cdn.fake-movy.net/x.m3u8"}});
  const velto::MovySourcesKey key{velto::TitleKey{velto::TitleKind::Movie, 42, 0}, 1, "miami"};
  const Json details = blue_sky();
  auto outcome = g.run(velto::fetch_movy_sources(g.context, key, details));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StreamErrorKind::Upstream);
  // One request for each of the two passes. A third would mean that the replacement of seeds has
  // no end.
  EXPECT_EQ(g.movy.requests(FakeMovy::kApiHost, "/miami/sources"), 2u);
}

TEST(MovyProvider, BadDetailsRepliesEndTheCall) {
  const std::string nested = std::string(10'000, '[') + std::string(10'000, ']');
  // The id out of range is 4294967338, which is 2^32 + 42: cut to 32 bits it would pass for the
  // asked movie. A readable reply that lacks a title or a runtime ends as NotFound, while one that
  // cannot be parsed ends as Upstream. Missing Retry-After does not change the kind of a 429.
  struct Case {
    const char* name;
    Reply reply;
    StreamErrorKind kind;
  } cases[] = {
      {"not JSON", Reply{.status = 200, .body = "<html>"}, StreamErrorKind::Upstream},
      {"nested 10,000 deep", Reply{.status = 200, .body = nested}, StreamErrorKind::Upstream},
      {"a number out of range", Reply{.status = 200, .body = R"({"id":1e999,"title":"x","runtime":90})"},
       StreamErrorKind::Upstream},
      {"an id out of range", json_reply(200, {{"id", 4294967338ull}, {"title", "x"}, {"runtime", 90}}),
       StreamErrorKind::NotFound},
      {"no title", json_reply(200, {{"id", 42}, {"runtime", 90}}), StreamErrorKind::NotFound},
      {"no runtime", json_reply(200, {{"id", 42}, {"title", "x"}}), StreamErrorKind::NotFound},
      {"202", Reply{.status = 202}, StreamErrorKind::NotFound},
      {"404", Reply{.status = 404}, StreamErrorKind::NotFound},
      {"429 with retry-after", Reply{.status = 429, .headers = {{"Retry-After", "5"}}}, StreamErrorKind::RateLimited},
      {"429 without retry-after", Reply{.status = 429}, StreamErrorKind::RateLimited},
      {"503", Reply{.status = 503}, StreamErrorKind::Upstream},
      {"502 retried, then given up", Reply{.status = 502}, StreamErrorKind::Upstream},
      {"never answers", Reply{.status = 200, .delay = 20s}, StreamErrorKind::Upstream},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.movy.lookup(kMovieDetailsTarget, c.reply);
    // Miami has a good playlist in every row, so the details are the one thing that can end the
    // call.
    f.movy.server("miami", {{"playlist", f.movy.hls_title("t", 5400, {1080})}});
    auto source = resolve(f, movie_request());
    ASSERT_FALSE(source) << c.name;
    EXPECT_EQ(source.error(), c.kind) << c.name;
    // The details are checked before the race begins, so no server is asked about a title that
    // failed the check.
    EXPECT_EQ(f.movy.requests(FakeMovy::kApiHost, "/miami/sources"), 0u) << c.name;
  }
}

TEST(MovyProvider, ARefusingHostCoolsDown) {
  Fixture f;
  f.movy.lookup(kMovieDetailsTarget, Reply{.status = 429, .headers = {{"Retry-After", "600"}}});
  EXPECT_EQ(resolve(f, movie_request()).error(), StreamErrorKind::RateLimited);
  // Movie 43 has no route of its own. The call still ends as RateLimited because the host is
  // cooling down for 600 s, not the single title.
  EXPECT_EQ(resolve(f, movie_request(43)).error(), StreamErrorKind::RateLimited);
  // The prefix covers both movies, so a count of 1 shows that the second call sent nothing.
  EXPECT_EQ(f.movy.requests(FakeMovy::kLookupHost, "/3/movie"), 1u);
}

TEST(MovyProvider, NoFreePermitMeansBusyWithoutARequest) {
  Fixture f;
  // The permits are kept in the vector until the test ends, so that none is free while the
  // provider runs.
  std::vector<platform::sync::Semaphore::Permit> held;
  while (auto permit = f.engine->caches.movy.permits.try_acquire()) held.push_back(std::move(*permit));
  // The loop stops when the pool is empty, so this also fixes its size at four.
  EXPECT_EQ(held.size(), 4u);
  auto outcome = resolve(f, movie_request());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StreamErrorKind::Busy);
  // Busy is decided before anything is sent, even the details request.
  EXPECT_TRUE(f.movy.journal().empty());
}

TEST(MovyProvider, AMovieAskedForAnotherEpisodeTriesNoServer) {
  Fixture f;
  serve_blue_sky(f);
  // The playlist would do for episode 1, so what stops the call is the episode number. A movie has
  // no other episode than 1.
  f.movy.server("miami", {{"playlist", f.movy.hls_title("t", 5400, {1080})}});
  auto request = movie_request();
  request.episode = 2;
  EXPECT_EQ(resolve(f, request).error(), StreamErrorKind::NotFound);
  EXPECT_TRUE(sources_paths(f).empty());
}

// With every server noted there is nobody left to ask. The race ends without an attempt, and the
// outcome is NotFound although the details were fine.
TEST(MovyProvider, ServersInTheMemoAreSkipped) {
  Fixture f;
  serve_blue_sky(f);
  const velto::TitleKey title{velto::TitleKind::Movie, 42, 0};
  for (const auto& server : velto::MOVY_SERVERS) {
    // A note made with default values is enough to keep a server out.
    f.engine->caches.movy.server_memo.insert({title, 1, std::string(server.name)}, velto::MovyServerNote{});
  }
  EXPECT_EQ(resolve(f, movie_request()).error(), StreamErrorKind::NotFound);
  EXPECT_TRUE(sources_paths(f).empty());
}

// Follows the whole chain: anilist_id 21 and episode 2 lead to show 77 and tvdbId 555, the find
// reply turns 555 into season 1, episode 2, and the episode record gives the runtime. A missing
// link would end the call before a server is asked.
TEST(MovyProvider, AnAnimeEpisodeIsMappedToAShowEpisode) {
  Fixture f;
  // The show id comes as the string "77" here and as the number 77 in the find reply. Both have to
  // be read as the same id, or the episode would seem to belong to another show.
  f.movy.mapping("/mappings?anilist_id=21",
                 json_reply(200, {{"mappings", {{"anilist_id", 21}, {"themoviedb_id", "77"}, {"type", "TV"}}},
                                  {"episodes", {{"2", {{"tvdbId", 555}}}}}}));
  f.movy.lookup("/3/find/555?external_source=tvdb_id",
                json_reply(200, {{"tv_episode_results", {{{"show_id", 77}, {"season_number", 1}, {"episode_number", 2}}}}}));
  f.movy.lookup("/3/tv/77?append_to_response=external_ids,translations",
                json_reply(200, {{"id", 77}, {"name", "Show"}, {"original_language", "ja"}}));
  f.movy.lookup("/3/tv/77/season/1/episode/2",
                json_reply(200, {{"id", 9001}, {"season_number", 1}, {"episode_number", 2}, {"runtime", 24}}));
  f.movy.search("/search?id=77&season=1&episode=2",
                json_reply(200, Json::array({{{"url", "https://subs.fake-movy.net/77/en.vtt"}, {"language", "en"}}})));
  // The length of 1440 s is the 24 minutes of the episode record. This document has no subtitles,
  // so the English track that a sub needs has to come from the search.
  f.movy.server("miami", {{"playlist", f.movy.hls_title("ep", 1440, {1080}, "ja")}});

  auto source = resolve(f, anime_request(2, 21, 0));
  ASSERT_TRUE(source) << velto::to_string(source.error());
  // For an anime request the source is labelled "sub" and not with the language of its sound.
  EXPECT_EQ(source->language, "sub");
  EXPECT_EQ(source->details.languages, std::vector<std::string>{"sub"});
  // The mapping is stored under anilist_id, mal_id and episode, with 0 for the id that was not
  // given. The stored value holds the season inside the title key.
  EXPECT_EQ(f.engine->caches.movy.id_map.get({21, 0, 2}),
            (velto::MovyMedia{velto::TitleKey{velto::TitleKind::Tv, 77, 1}, 2}));
}

// An episode record whose runtime the database has not filled in yet: the
// episode plays, its variants only have to be finished playlists.
TEST(MovyProvider, AShowEpisodeOfUnknownRuntimeStillPlays) {
  Fixture f;
  f.movy.lookup("/3/tv/1399?append_to_response=external_ids,translations",
                json_reply(200, {{"id", 1399}, {"name", "Game of Thrones"}, {"original_language", "en"},
                                 {"external_ids", {{"imdb_id", "tt0944947"}}}}));
  f.movy.lookup("/3/tv/1399/season/1/episode/2",
                json_reply(200, {{"air_date", "2011-04-24"}, {"episode_number", 2}, {"id", 63057},
                                 {"name", "The Kingsroad"}, {"runtime", nullptr}, {"season_number", 1}}));
  // An empty list is a valid search reply: an English title plays without subtitles.
  f.movy.search("/search?id=1399&season=1&episode=2", json_reply(200, Json::array()));
  // The playlist runs for 3360 s, but with a null runtime there is nothing to compare this with.
  f.movy.server("miami", {{"playlist", f.movy.hls_title("kingsroad", 3360, {1080})}});

  StreamRequest request;
  // For a show the last number of the title key is the season. The episode is a member of the
  // request.
  request.title = velto::TitleKey{velto::TitleKind::Tv, 1399, 1};
  request.episode = 2;
  request.language = "en";
  auto source = resolve(f, request);
  ASSERT_TRUE(source) << velto::to_string(source.error());
  EXPECT_EQ(source->details.server, "miami");
  EXPECT_NE(source->master_text->find("v0.m3u8"), std::string::npos);
}

// Neither 0 nor a negative number counts as an id, so the lookup ends as NotFound before it sends
// a mapping request.
TEST(MovyProvider, AnAnimeRequestWithoutIdsSendsNothing) {
  Fixture f;
  auto outcome = f.run(velto::lookup_movy_media(f.context, anime_request(1, 0, -3)));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StreamErrorKind::NotFound);
  EXPECT_TRUE(f.movy.journal().empty());
}

TEST(MovyProvider, ConcurrentJsonCallsShareOneFetch) {
  Fixture f;
  f.movy.lookup(kMovieDetailsTarget, json_reply(200, blue_sky()));
  const std::string url = "https://lookup.fake-movy.net" + kMovieDetailsTarget;
  // `both` stays a named local because a coroutine lambda keeps its captures in the closure and
  // not in the coroutine's frame. The closure has to live until the run is over.
  auto both = [&]() -> boost::asio::awaitable<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The && operator starts both calls and waits for both, so the second one asks for the address
    // while the first is still under way.
    auto [a, b] = co_await (velto::get_movy_json_cached(f.context, url) && velto::get_movy_json_cached(f.context, url));
    // Compares pointers, not contents: two equal documents from two fetches would not pass.
    co_return a && b && a->get() == b->get();
  };
  EXPECT_TRUE(f.run(both()));
  EXPECT_EQ(f.movy.requests(FakeMovy::kLookupHost, "/3/movie/42"), 1u);
}

// Takes the routine from the shipped table, which is given the provider context but not the
// fixture's decipher. The enciphered reply therefore stays unreadable and ends as Upstream.
TEST(MovyProvider, TheShippedTableRefusesWhatItCannotDecipher) {
  Fixture f;
  serve_blue_sky(f);
  f.movy.server("miami", {{"playlist", f.movy.hls_title("t", 5400, {1080})}});
  only_server(f, "miami");
  auto table = velto::shipped_provider_table();
  const auto& routine = table[velto::provider_index(velto::StreamProvider::Movy)];
  // A table entry can be empty, so this has to be checked before the call.
  ASSERT_TRUE(routine);
  auto outcome = f.run(routine(f.resolution->provider_context, movie_request(), velto::StreamProvider::Movy));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StreamErrorKind::Upstream);
}

// The default configuration sets up no movy service. That ends as NotFound, as for a title the
// provider does not have, and not as an outage.
TEST(MovyProvider, NotConfiguredMeansNotApplicable) {
  // The resolution is built on both `net.media` and `engine`, so they are declared before it and
  // destroyed after it.
  outbound_test::Outbound net;
  velto::EngineState engine(velto::EngineConfig{}, drevin::new_capacity_limiter(1, 1, 1));
  velto::SourceResolution resolution(engine, net.media, velto::ProviderTable{});
  TestDecipher decipher;
  const velto::MovyContext context{resolution.provider_context, decipher, {}};
  auto outcome = net.run(velto::resolve_movy(context, movie_request()));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), StreamErrorKind::NotFound);
}

}  // namespace
