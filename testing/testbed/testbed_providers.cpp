/*
 * Turns the testbed's episode into something one of the program's own providers can find.
 * serve_testbed_provider looks the name up in kProviders, reads the master and both subtitle files
 * into an EpisodeFiles, and hands that to the matching setup function. The setup scripts the
 * replies of a fake service, or leaves that to serve_testbed_titles, and returns the endpoint
 * variables, the provider table and a handle that keeps the fakes alive. A fake that can point at
 * the origin hands out master_url; one that serves the master from its own host sends
 * absolute_master instead, because relative addresses would then resolve against the wrong host.
 */
#include "testing/testbed/testbed_providers.hpp"

#include "testing/testbed/testbed_media.hpp"
#include "testing/testbed/testbed_titles.hpp"

#include "testing/fake_anime_services.hpp"
#include "testing/fake_movy_service.hpp"
#include "testing/movy_test_decoder.hpp"
#include "velto/src/providers/provider_table.hpp"

#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <tuple>

namespace nalvo::testing {

namespace {

using nlohmann::json;

// The routes below spell these ids out ("/ani/21/1/sub", "/3/movie/603"), so changing a constant
// means changing those paths as well.
constexpr std::int64_t kAnilistId = 21;
constexpr std::uint32_t kTmdbId = 603;
constexpr std::string_view kMediaId = "5f0e1d2c3b4a596877665544";  // the framex anime episode's media id

// What the fakes hand out: the episode's addresses on the origin, its master
// with every address absolute (for fakes that serve it from their own host),
// and its subtitle files.
struct EpisodeFiles {
  // Must end in '/', since file names are appended to it directly.
  std::string base;
  std::string master_url;
  // The text of the master, not an address, unlike master_url.
  std::string absolute_master;
  std::string english_url, japanese_url;
  std::string english, japanese;
};

// Every relative address of the master (URI lines and URI="..." attributes)
// prefixed with `base`.
std::string absolute_master(const std::string& master, const std::string& base) {
  // The lookahead leaves attributes alone that already hold an http or https address. Only the
  // opening URI=" is matched, so the replacement puts `base` in front of the rest:
  // URI="a/index.m3u8" becomes URI="<base>a/index.m3u8".
  static const std::regex uri_attribute(R"re(URI="(?!https?://))re");
  std::istringstream lines(master);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    // std::getline strips only the '\n', so a file with CRLF line ends would otherwise carry a
    // '\r' into the addresses.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // In a playlist, a line that does not start with '#' is an address itself; tags can only carry
    // one in an attribute.
    if (line.front() != '#') {
      out += line.starts_with("https://") ? line : base + line;
    } else {
      out += std::regex_replace(line, uri_attribute, "URI=\"" + base);
    }
    out += '\n';
  }
  return out;
}

// The master as an ultra-HD one: its first variant claims 2160 lines.
std::string claiming_2160_lines(const std::string& master) {
  // Only the first match is replaced: with 640x360 listed before 426x240, the result lists
  // 3840x2160 and then 426x240. A master without the attribute comes back unchanged.
  static const std::regex resolution(R"(RESOLUTION=\d+x\d+)");
  return std::regex_replace(master, resolution, "RESOLUTION=3840x2160", std::regex_constants::format_first_only);
}

// The two entries differ between providers only in the key that holds the address: "file" for
// megaplay and megavid, "url" for the film subtitles of framex-movie.
json subtitle_list(const EpisodeFiles& files, std::string_view address_key) {
  return json::array({{{address_key, files.english_url}, {"label", "English"}, {"kind", "captions"}},
                      {{address_key, files.japanese_url}, {"label", "Japanese"}, {"kind", "captions"}}});
}

std::string origin_of(std::string_view host) { return "https://" + std::string(host); }

TestbedProvider serve_megaplay(TestNetwork& network, const EpisodeFiles& files) {
  auto fake = std::make_shared<FakeMegaplay>(network);
  // Two steps lead to the episode: the embed page for AniList 21, episode 1, then the sources
  // reply, which carries the master's address on the origin.
  fake->site().route("GET", "/stream/ani/21/1/sub").reply(200, FakeMegaplay::embed_page("4711", "sub"));
  const json sources{{"sources", {{"file", files.master_url}, {"type", "hls"}}},
                     {"tracks", subtitle_list(files, "file")},
                     {"intro", {{"start", 0}, {"end", 1}}}};
  fake->site().route("GET", "/stream/getSourcesNew").reply(200, sources.dump());
  // A shared_ptr<const void> made from a typed one still runs the typed destructor, so the caller
  // can hold the fake without knowing its class.
  return {fake->endpoints(), velto::shipped_provider_table(), fake};
}

TestbedProvider serve_megavid(TestNetwork& network, const EpisodeFiles& files) {
  auto fake = std::make_shared<FakeMegavid>(network);
  fake->site().route("GET", "/ani/21/1/sub").reply(200, FakeMegavid::embed_page("/ani/21/1/sub/source"));
  const json source{{"status", "ok"},
                    {"source", files.master_url},
                    {"type", "hls"},
                    {"tracks", subtitle_list(files, "file")},
                    {"duration", "6"}};
  fake->site().route("GET", "/ani/21/1/sub/source").reply(200, source.dump());
  return {fake->endpoints(), velto::shipped_provider_table(), fake};
}

// Framex anime masters live on its playlist host and subtitles on its
// subtitle host, so the fake serves those two itself; the variants and
// segments stay on the origin.
TestbedProvider serve_framex_anime(TestNetwork& network, const EpisodeFiles& files) {
  auto fake = std::make_shared<FakeFramex>(network);
  const std::string id(kMediaId);
  const std::string master = origin_of(FakeFramex::kHls) + "/manifest/" + id + "/master.m3u8";
  // Served from the playlist host, so this has to be the absolute form; the plain master would
  // send players to this host for the variants.
  fake->media().route_for(FakeFramex::kHls, "GET", "/manifest/" + id + "/master.m3u8").reply(200, files.absolute_master);
  fake->media().route_for(FakeFramex::kSubtitles, "GET", "/" + id + "/en.srt").reply(200, files.english);
  fake->media().route_for(FakeFramex::kSubtitles, "GET", "/" + id + "/ja.ass").reply(200, files.japanese);
  json reply = FakeFramex::anime_reply(kAnilistId, {master});
  const std::string subtitles = origin_of(FakeFramex::kSubtitles) + "/" + id;
  // The reply was built with one master, so its details go into sources[0]. Subtitles are named on
  // the subtitle host, at the same paths the two routes above answer.
  reply["sources"][0]["subtitles"] = json::array(
      {{{"url", subtitles + "/en.srt"}, {"lang", "English"}}, {{"url", subtitles + "/ja.ass"}, {"lang", "Japanese"}}});
  reply["sources"][0]["intro"] = json::array({0, 1});
  reply["sources"][0]["duration"] = 6;
  fake->mirror(0).route("GET", "/anime/api/stream").reply(200, reply.dump());
  return {fake->endpoints(), velto::shipped_provider_table(), fake};
}

// Servers 0 and 1 answer through the fake movy API, enciphered; the others
// have nothing. The film's master claims 2160 lines, as this provider
// offers nothing less.
TestbedProvider serve_framex_movie(TestNetwork& network, const EpisodeFiles& files) {
  auto framex = std::make_shared<FakeFramex>(network);
  auto movy = std::make_shared<FakeMovy>(network);
  // The same address is handed out by both movy servers below, so the route and `master` have to
  // stay in step.
  framex->media()
      .route_for(FakeFramex::kFilms, "GET", "/m/testbed/master.m3u8")
      .reply(200, claiming_2160_lines(files.absolute_master));
  const std::string master = origin_of(FakeFramex::kFilms) + "/m/testbed/master.m3u8";
  // The provider starts from an AniList id, and this mapping ties it to the TMDB id of the film.
  framex->id_mapping().route("GET", "/mappings").reply(200, FakeFramex::film_mapping(kAnilistId, kTmdbId).dump());
  framex->mirror(0).route("GET", "/api/subtitles").reply(200, json{{"subtitles", subtitle_list(files, "url")}}.dump());
  for (const char* server : {"miami", "boise"}) movy->server(server, {{"sources", {{{"url", master}, {"type", "hls"}}}}});
  // Two fakes take part, so the movy API's address is added to the variables of the framex fake;
  // without it the engine would not be pointed at the fake movy API.
  EndpointVariables env = framex->endpoints();
  env["NALVO_ENDPOINT_MOVY_API"] = origin_of(FakeMovy::kApiHost);
  // TestbedProvider has room for one handle, so a tuple holds both fakes and they live and die
  // together.
  return {std::move(env), velto::provider_table_with(movy_test_decoder()),
          std::make_shared<std::tuple<std::shared_ptr<FakeFramex>, std::shared_ptr<FakeMovy>>>(framex, movy)};
}

TestbedProvider serve_movy(TestNetwork& network, const EpisodeFiles& files) {
  auto fake = std::make_shared<FakeMovy>(network);
  // A one-minute film: the episode's six seconds are within the length
  // check's tolerance.
  fake->lookup("/3/movie/603?append_to_response=external_ids,translations",
               json_reply(200, {{"id", kTmdbId},
                                {"title", "Testbed Film"},
                                {"release_date", "1999-03-31"},
                                {"runtime", 1},
                                {"original_language", "en"},
                                {"imdb_id", "tt0133093"}}));
  fake->search("/search?id=603", json_reply(200, json::array({{{"url", files.english_url},
                                                               {"language", "English"},
                                                               {"display", "English"}}})));
  // Here the server's answer names the master under "playlist", where the film setup above gives a
  // "sources" list.
  fake->server("miami", {{"playlist", files.master_url}});
  return {FakeMovy::endpoint_variables(), velto::provider_table_with(movy_test_decoder()), fake};
}

// Every movie and show is the episode, offered as its two video playlists
// under a master the provider makes up.
TestbedProvider serve_framex_title(TestNetwork& network, const EpisodeFiles& files) {
  // No fake is created here, so there is no handle to pass on. Of the episode files only the base
  // address is used.
  return {serve_testbed_titles(network, files.base), velto::shipped_provider_table(), nullptr};
}

using Setup = TestbedProvider (*)(TestNetwork&, const EpisodeFiles&);
struct Entry {
  std::string_view name;
  Setup setup;
};

// The single list of providers: a new row is both found by name and shown in the usage line, in
// this order.
constexpr Entry kProviders[] = {
    {"movy", serve_movy},
    {"megaplay", serve_megaplay},
    {"megavid", serve_megavid},
    {"framex-anime", serve_framex_anime},
    {"framex-movie", serve_framex_movie},
    {"framex-title", serve_framex_title},
};

std::expected<EpisodeFiles, std::string> read_episode(const TestbedEpisode& episode) {
  auto master = read_text(episode.folder / "master.m3u8");
  auto english = read_text(episode.folder / "subs/en.srt");
  auto japanese = read_text(episode.folder / "subs/ja.ass");
  // Pointers let the loop check all three results without copying them. The first failure in the
  // order master, English, Japanese is the one reported, and nothing is dereferenced before this
  // check.
  for (const auto* file : {&master, &english, &japanese}) {
    if (!*file) return std::unexpected(file->error());
  }
  // The values are matched to the fields by position, so they must follow the order in which
  // EpisodeFiles declares them.
  return EpisodeFiles{episode.base, episode.base + "master.m3u8", absolute_master(*master, episode.base),
                      episode.base + "subs/en.srt", episode.base + "subs/ja.ass", std::move(*english),
                      std::move(*japanese)};
}

}  // namespace

std::expected<TestbedProvider, std::string> serve_testbed_provider(std::string_view name, TestNetwork& network,
                                                                   const TestbedEpisode& episode) {
  // The name must match exactly. An unknown one is refused before any file is read.
  const auto* entry = std::ranges::find(kProviders, name, &Entry::name);
  if (entry == std::end(kProviders)) return std::unexpected("no provider named " + std::string(name));
  auto files = read_episode(episode);
  if (!files) return std::unexpected(files.error());
  // `files` is gone once this returns, so a setup must copy whatever its replies need and keep no
  // reference to it.
  return entry->setup(network, *files);
}

std::string testbed_provider_names() {
  std::string names;
  for (const auto& entry : kProviders) {
    // The separator goes before every name but the first, so none trails: "movy|megaplay|megavid"
    // and so on.
    if (!names.empty()) names += '|';
    names += entry.name;
  }
  return names;
}

}  // namespace nalvo::testing
