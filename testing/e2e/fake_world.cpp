// Every outside service the app meets, as one program at one address, for the
// whole-stack run of the shipped binary inside a network namespace:
//
//   fake_world <address> <port> <ca-file> [--media <folder>]
//
// writes the certificate of a fresh test CA to <ca-file>, makes the episode
// media with ffmpeg (or takes the one already in <folder>), listens on
// <address>:<port> over TLS for every name in kNames, prints "ready", and
// then one line "<host> <target>" per request until it is killed.
//
// The world holds one anime series, "Lanterns of Evenfall" (AniList 4242,
// MAL 4343, three episodes), told the same way by every service: AniList's
// lists, search and media record, Jikan's record and episode list, an empty
// Kitsu, and the megaplay site, whose embed page and sources reply name a
// master playlist per episode on the media origin (two qualities, English and
// Japanese audio, an SRT and an ASS subtitle track). The movie and show
// catalogue mirrors answer their home page from testing/fixtures.
#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_anime_services.hpp"
#include "testing/fake_service.hpp"
#include "testing/test_ca.hpp"
#include "testing/testbed/testbed_media.hpp"

namespace {

namespace fs = std::filesystem;
using nalvo::testing::FakeService;
using nalvo::testing::Recorded;
using nalvo::testing::Reply;
using nlohmann::json;

constexpr const char* kAniList = "graphql.fake-anilist.net";
constexpr const char* kJikan = "api.fake-jikan.net";
constexpr const char* kKitsu = "kitsu.fake-kitsu.net";
constexpr const char* kMegaplay = "www.fake-megaplay.net";
constexpr const char* kOrigin = "cdn.fake-hls.net";
constexpr const char* kCatalogue = "api.fake-catalogue.net";
constexpr const char* kCatalogueMirror = "mirror.fake-catalogue.net";
const std::vector<std::string> kNames = {kAniList, kJikan,     kKitsu,           kMegaplay,
                                         kOrigin,  kCatalogue, kCatalogueMirror};

constexpr int kAniListId = 4242;
constexpr int kMalId = 4343;
constexpr int kEpisodes = 3;
constexpr const char* kTitle = "Lanterns of Evenfall";
// The page lists only entries with a poster; the engine's cover route fetches it.
constexpr const char* kCover = "https://img.fake-anilist.net/cover/4242.jpg";

Reply logged(const Recorded& request, Reply reply) {
  std::cout << request.host << " " << request.target << std::endl;
  return reply;
}

Reply typed(std::string type, std::string body) {
  return Reply{.status = 200, .headers = {{"Content-Type", std::move(type)}}, .body = std::move(body)};
}

void answer(FakeService& world, const std::string& host, const std::string& method, const std::string& target,
            Reply reply) {
  world.route_for(host, method, target).handle([reply = std::move(reply)](const Recorded& r) { return logged(r, reply); });
}

// ---- AniList --------------------------------------------------------------

json anilist_media() {
  return {{"id", kAniListId},
          {"idMal", kMalId},
          {"title", {{"english", kTitle}, {"romaji", "Yuugure no Tomoshibi"}, {"native", "夕暮れの灯"}}},
          {"coverImage", {{"large", kCover}, {"medium", kCover}}},
          {"averageScore", 81},
          {"seasonYear", 2024},
          {"startDate", {{"year", 2024}, {"month", 4}, {"day", 6}}},
          {"endDate", {{"year", 2024}, {"month", 4}, {"day", 20}}},
          {"isAdult", false},
          {"format", "TV"},
          {"status", "FINISHED"},
          {"episodes", kEpisodes},
          {"nextAiringEpisode", nullptr},
          {"synonyms", json::array({"Evenfall"})},
          {"season", "SPRING"}};
}

// One series answers every list, search and record query; what the page or
// the metadata service does not ask for it ignores.
Reply anilist_answer(const Recorded& request) {
  const auto body = json::parse(request.body, nullptr, false);
  const std::string query = body.is_object() ? body.value("query", "") : "";
  if (query.find("Page") != std::string::npos) {
    return nalvo::testing::graphql_data({{"Page", {{"pageInfo", {{"hasNextPage", false}}}, {"media", {anilist_media()}}}}});
  }
  if (query.find("Media") != std::string::npos) return nalvo::testing::graphql_data({{"Media", anilist_media()}});
  return nalvo::testing::json_reply(400, {{"errors", {{{"message", "Unknown query."}}}}});
}

void serve_anilist(FakeService& world) {
  world.route_for(kAniList, "POST", "/").handle([](const Recorded& r) { return logged(r, anilist_answer(r)); });
}

// ---- Jikan and Kitsu -------------------------------------------------------

void serve_jikan(FakeService& world) {
  const json record = {{"mal_id", kMalId},
                       {"title", kTitle},
                       {"title_english", kTitle},
                       {"titles", {{{"type", "Default"}, {"title", kTitle}}}},
                       {"type", "TV"},
                       {"episodes", kEpisodes},
                       {"year", 2024},
                       {"aired", {{"prop", {{"from", {{"year", 2024}}}}}}},
                       {"relations", json::array()}};
  answer(world, kJikan, "GET", fmt::format("/v4/anime/{}/full", kMalId), nalvo::testing::json_reply(200, {{"data", record}}));
  answer(world, kJikan, "GET", fmt::format("/v4/anime/{}", kMalId), nalvo::testing::json_reply(200, {{"data", record}}));
  const json page = {{"data", nalvo::testing::jikan_episode_items(1, kEpisodes)},
                     {"pagination", {{"current_page", 1}, {"has_next_page", false}, {"last_visible_page", 1}}}};
  answer(world, kJikan, "GET", fmt::format("/v4/anime/{}/episodes?page=1", kMalId), nalvo::testing::json_reply(200, page));
  answer(world, kJikan, "GET", fmt::format("/v4/anime/{}/episodes", kMalId), nalvo::testing::json_reply(200, page));
}

// Kitsu knows nothing here: every question gets an empty JSON:API list.
void serve_kitsu(FakeService& world) {
  const Reply empty = typed("application/vnd.api+json", R"({"data":[],"meta":{"count":0},"links":{}})");
  for (const char* path : {"/api/edge/anime", "/api/edge/mappings"}) answer(world, kKitsu, "GET", path, empty);
}

// ---- megaplay and the media origin ----------------------------------------

std::string origin_url(int episode, std::string_view file) {
  return fmt::format("https://{}/lanterns/ep{}/{}", kOrigin, episode, file);
}

// The embed page carries the episode's stream id; its sources reply names
// the episode's master and its two subtitle tracks.
void serve_megaplay(FakeService& world) {
  for (int episode = 1; episode <= kEpisodes; ++episode) {
    const std::string id = std::to_string(90000 + episode);
    const std::string page = "<!doctype html><html><body><div id=\"megaplay-player\" data-id=\"" + id +
                             "\"></div><script>window.settings = { autoplay: 1, type: 'sub' };</script></body></html>";
    for (const auto& target : {fmt::format("/stream/ani/{}/{}/sub", kAniListId, episode),
                               fmt::format("/stream/mal/{}/{}/sub", kMalId, episode)}) {
      answer(world, kMegaplay, "GET", target, typed("text/html; charset=utf-8", page));
    }
    const json sources = {{"sources", {{"file", origin_url(episode, "master.m3u8")}, {"type", "hls"}}},
                          {"tracks",
                           {{{"file", origin_url(episode, "subs/en.srt")}, {"label", "English"}, {"kind", "captions"}},
                            {{"file", origin_url(episode, "subs/ja.ass")}, {"label", "Japanese"}, {"kind", "captions"}}}},
                          {"intro", {{"start", 0}, {"end", 1}}},
                          {"outro", {{"start", 5}, {"end", 6}}},
                          {"server", 4}};
    answer(world, kMegaplay, "GET", "/stream/getSourcesNew?id=" + id, nalvo::testing::json_reply(200, sources));
  }
}

std::string http_date_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

// Every episode is the same six seconds under its own folder, so each has a
// master address of its own. Dated and cacheable for a day, as media CDNs
// answer, so the engine may keep what it fetched.
void serve_media(FakeService& world, const fs::path& media) {
  const std::string date = http_date_now();
  for (const auto& entry : fs::recursive_directory_iterator(media)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), media).generic_string();
    Reply reply = typed(std::string(nalvo::testing::media_content_type(entry.path())),
                        nalvo::testing::read_media_file(entry.path()));
    reply.headers.emplace_back("Date", date);
    reply.headers.emplace_back("Cache-Control", "max-age=86400");
    for (int episode = 1; episode <= kEpisodes; ++episode) {
      answer(world, kOrigin, "GET", fmt::format("/lanterns/ep{}/{}", episode, relative), reply);
    }
  }
}

// ---- the movie and show catalogue ----------------------------------------

void serve_catalogue(FakeService& world) {
  const std::string home = nalvo::testing::read_media_file(fs::path(NALVO_FIXTURES_DIR) / "catalogue" / "home.json");
  for (const char* host : {kCatalogue, kCatalogueMirror}) {
    answer(world, host, "GET", "/api/home", typed("application/json", home));
  }
  const json nothing = {{"success", true}, {"results", json::array()}, {"page", 1}, {"total_pages", 0}, {"total_results", 0}};
  for (const char* host : {kCatalogue, kCatalogueMirror}) {
    for (const char* path : {"/api/search", "/api/discover"}) answer(world, host, "GET", path, nalvo::testing::json_reply(200, nothing));
  }
}

struct Options {
  boost::asio::ip::tcp::endpoint listen;
  fs::path ca_file;
  std::optional<fs::path> media;
};

std::optional<Options> parse_options(int argc, char** argv) {
  if (argc != 4 && !(argc == 6 && std::string_view(argv[4]) == "--media")) return std::nullopt;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(argv[1], ec);
  const int port = std::atoi(argv[2]);
  if (ec || port <= 0 || port > 65535) return std::nullopt;
  Options options{.listen = {address, static_cast<unsigned short>(port)}, .ca_file = argv[3]};
  if (argc == 6) options.media = fs::absolute(argv[5]);
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: fake_world <address> <port> <ca-file> [--media <folder>]\n";
    return 2;
  }
  auto scratch = nalvo::testing::TemporaryFolder::create();
  if (!scratch) {
    std::cerr << "fake_world: " << scratch.error() << "\n";
    return 1;
  }
  const fs::path media = options->media.value_or(scratch->path());
  if (!options->media) {
    if (auto made = nalvo::testing::make_testbed_media(media); !made) {
      std::cerr << "fake_world: " << made.error() << "\n";
      return 1;
    }
  }
  nalvo::testing::TestCa ca;
  std::ofstream(options->ca_file) << ca.cert_pem();
  FakeService world(&ca, {.names = kNames, .listen = options->listen});
  serve_anilist(world);
  serve_jikan(world);
  serve_kitsu(world);
  serve_megaplay(world);
  serve_media(world, media);
  serve_catalogue(world);
  std::cout << "ready" << std::endl;

  nalvo::testing::wait_for_stop_signal();
  return 0;
}
