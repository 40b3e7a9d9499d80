// Every outside service the app meets, as one program at one address, for the
// whole-stack run of the shipped binary inside a network namespace:
//
//   fake_world <address> <port> <ca-file> [--media <folder>] [--outage <file>] [--garbled <file>]
//              [--long-episode <n>]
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
// Japanese audio, an SRT and an ASS subtitle track).
//
// Beside it one movie, "Harbor Lights" (TMDB 7101), and one show, "The Quiet
// Orchard" (TMDB 7202, one season of two episodes): the catalogue mirrors
// answer their home page, searches, details and the season; the titles
// service names a master on the same media origin for the movie and for
// each episode, with the same two subtitle tracks; the TMDB image host and
// the AniList host serve every poster the page draws.
//
// With --outage <file>, the media origin answers 503 to every request for as
// long as <file> exists, so a test can take it away and bring it back, and
// adds a line "<host> <target>" to <file> for each request it refused. The
// show's first episode is then three minutes long, far more than the player
// and the engine fetch ahead, so an outage can fall inside its playback.
//
// With --garbled <file>, while <file> exists, each path on the media origin it
// names (one a line, as "lanterns/ep1/stream_0/seg1.ts") comes with its bytes
// from 1,000 on overwritten with noise, as a provider's corrupt segment does:
// its head still reads as MPEG-TS.
//
// With --long-episode <n>, the series' episode n is that long recording too,
// so that a window can be closed well into it and resume there.
#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <tuple>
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
constexpr const char* kTitles = "api.fake-titles.net";
constexpr const char* kImages = "image.fake-tmdb.net";
const std::vector<std::string> kNames = {kAniList,   kJikan,           kKitsu,  kMegaplay, kOrigin,
                                         kCatalogue, kCatalogueMirror, kTitles, kImages};

constexpr int kAniListId = 4242;
constexpr int kMalId = 4343;
constexpr int kEpisodes = 3;
constexpr const char* kTitle = "Lanterns of Evenfall";
// The page lists only entries with a poster and fetches it through the
// engine's cover route, which admits the configured AniList host as it
// admits anilist.co.
constexpr const char* kCoverPath = "/covers/4242.png";
const std::string kCover = std::string("https://") + kAniList + kCoverPath;

struct Movie {
  int id;
  const char* title;
  const char* folder;  // on the media origin
};
constexpr Movie kMovie{7101, "Harbor Lights", "harbor-lights"};

struct Show {
  int id;
  const char* name;
  int episodes;  // of its one season
  const char* folder;
};
constexpr Show kShow{7202, "The Quiet Orchard", 2, "quiet-orchard"};
// The show's first episode when an outage may be staged: far more than the
// player buffers ahead (30 s) and the engine fetches ahead of it.
constexpr unsigned kLongEpisodeSeconds = 180;
const std::vector<std::string> kEpisodeNames = {"The First Frost", "Cider Season"};

// A 1 x 1 PNG: every poster and cover of the world.
const std::string kPoster(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01"
    "\x08\x06\x00\x00\x00\x1f\x15\xc4\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\xf8\xcf\x50"
    "\x0f\x00\x03\x86\x01\x80\x5a\x34\x7d\x6b\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    70);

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

std::string origin_url(std::string_view folder, std::string_view file) {
  return fmt::format("https://{}/{}/{}", kOrigin, folder, file);
}
std::string anime_folder(int episode) { return fmt::format("lanterns/ep{}", episode); }
std::string show_folder(int episode) { return fmt::format("{}/s1e{}", kShow.folder, episode); }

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
    const json sources = {{"sources", {{"file", origin_url(anime_folder(episode), "master.m3u8")}, {"type", "hls"}}},
                          {"tracks",
                           {{{"file", origin_url(anime_folder(episode), "subs/en.srt")}, {"label", "English"}, {"kind", "captions"}},
                            {{"file", origin_url(anime_folder(episode), "subs/ja.ass")}, {"label", "Japanese"}, {"kind", "captions"}}}},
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

// The episodes and the movie are six seconds each (the show's first episode
// may be a longer recording), each under a folder of its own, so each has a
// master address of its own.
std::vector<std::string> short_folders(bool long_first_episode, std::optional<int> long_anime_episode) {
  std::vector<std::string> folders{kMovie.folder};
  for (int episode = 1; episode <= kEpisodes; ++episode) {
    if (episode != long_anime_episode) folders.push_back(anime_folder(episode));
  }
  for (int episode = long_first_episode ? 2 : 1; episode <= kShow.episodes; ++episode) folders.push_back(show_folder(episode));
  return folders;
}

std::vector<std::string> long_folders(bool long_first_episode, std::optional<int> long_anime_episode) {
  std::vector<std::string> folders;
  if (long_first_episode) folders.push_back(show_folder(1));
  if (long_anime_episode) folders.push_back(anime_folder(*long_anime_episode));
  return folders;
}

// What a test may do to the media origin while it runs, each through a file
// it makes and removes: an outage, corrupt segments.
struct OriginFaults {
  std::optional<fs::path> outage;
  std::optional<fs::path> garbled;
};

// Whether the garble file exists and names `path` (which starts with "/").
bool garbled(const std::optional<fs::path>& list, std::string_view path) {
  if (!list) return false;
  std::ifstream in(*list);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && path.substr(1) == line) return true;
  }
  return false;
}

// The first 1,000 bytes intact, the rest noise (the same on every request):
// a player reads the segment's head as it should and meets the damage only
// as it decodes on.
Reply garble(Reply reply) {
  constexpr std::size_t kIntact = 1000;
  std::mt19937 noise(kIntact);
  for (std::size_t i = kIntact; i < reply.body.size(); ++i) reply.body[i] = static_cast<char>(noise() & 0xff);
  return reply;
}

// While the outage file exists the origin refuses with 503 and notes what it
// refused in that file.
Reply origin_answer(const Recorded& request, const Reply& reply, const OriginFaults& faults) {
  if (faults.outage && fs::exists(*faults.outage)) {
    std::ofstream(*faults.outage, std::ios::app) << request.host << " " << request.target << "\n";
    Reply down = typed("text/plain", "down for maintenance");
    down.status = 503;
    return logged(request, down);
  }
  if (garbled(faults.garbled, request.path)) return logged(request, garble(reply));
  return logged(request, reply);
}

// Dated and cacheable for a day, as media CDNs answer, so the engine may keep
// what it fetched.
void serve_media(FakeService& world, const fs::path& media, const std::vector<std::string>& folders,
                 const OriginFaults& faults) {
  const std::string date = http_date_now();
  for (const auto& entry : fs::recursive_directory_iterator(media)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), media).generic_string();
    Reply reply = typed(std::string(nalvo::testing::media_content_type(entry.path())),
                        nalvo::testing::read_media_file(entry.path()));
    reply.headers.emplace_back("Date", date);
    reply.headers.emplace_back("Cache-Control", "max-age=86400");
    for (const auto& folder : folders) {
      world.route_for(kOrigin, "GET", fmt::format("/{}/{}", folder, relative))
          .handle([reply, faults](const Recorded& r) { return origin_answer(r, reply, faults); });
    }
  }
}

// ---- the movie and show catalogue ----------------------------------------

std::string poster_of(int id) { return fmt::format("https://{}/t/p/original/{}-poster.png", kImages, id); }

json movie_item() {
  return {{"id", kMovie.id},          {"media_type", "movie"},
          {"title", kMovie.title},    {"release_date", "2023-09-01"},
          {"vote_average", 7.4},      {"poster_path", poster_of(kMovie.id)},
          {"overview", "A lighthouse keeper's last winter."}};
}

json show_item() {
  return {{"id", kShow.id},           {"media_type", "tv"},
          {"name", kShow.name},       {"first_air_date", "2022-10-03"},
          {"vote_average", 8.1},      {"poster_path", poster_of(kShow.id)},
          {"overview", "A family keeps an old orchard through one year."}};
}

json page_of(json results) {
  const int total = static_cast<int>(results.size());
  return {{"success", true}, {"results", std::move(results)}, {"page", 1}, {"total_pages", total > 0 ? 1 : 0},
          {"total_results", total}};
}

json show_details() {
  json details = show_item();
  details["success"] = true;
  details["type"] = "tv";
  details["number_of_seasons"] = 1;
  details["seasons"] = {{{"season_number", 1}, {"name", "Season 1"}, {"episode_count", kShow.episodes}}};
  return details;
}

json show_season() {
  json episodes = json::array();
  for (int episode = 1; episode <= kShow.episodes; ++episode) {
    episodes.push_back({{"episode_number", episode},
                        {"season_number", 1},
                        {"name", kEpisodeNames[episode - 1]},
                        {"air_date", fmt::format("2022-10-{:02}", 3 * episode)},
                        {"runtime", 1}});
  }
  return {{"success", true}, {"season_number", 1}, {"name", "Season 1"}, {"episodes", std::move(episodes)}};
}

// Searches find the movie by "harbor" and the show by "orchard"; any other
// text, and the other kind, find nothing.
void serve_catalogue(FakeService& world) {
  json movie_details = movie_item();
  movie_details["success"] = true;
  movie_details["type"] = "movie";
  movie_details["runtime"] = 1;
  const std::vector<std::pair<std::string, json>> documents = {
      {"/api/home", {{"success", true},
                     {"rails", {{"trending_movies", {{"results", {movie_item()}}}},
                                {"popular_tv", {{"results", {show_item()}}}}}}}},
      {"/api/search?q=harbor&type=movie&page=1", page_of({movie_item()})},
      {"/api/search?q=orchard&type=tv&page=1", page_of({show_item()})},
      {fmt::format("/api/details?id={}&type=movie", kMovie.id), movie_details},
      {fmt::format("/api/details?id={}&type=tv", kShow.id), show_details()},
      {fmt::format("/api/season?id={}&season=1", kShow.id), show_season()},
  };
  for (const char* host : {kCatalogue, kCatalogueMirror}) {
    for (const auto& [target, document] : documents) answer(world, host, "GET", target, nalvo::testing::json_reply(200, document));
    for (const char* path : {"/api/search", "/api/discover"}) {
      answer(world, host, "GET", path, nalvo::testing::json_reply(200, page_of(json::array())));
    }
  }
}

// Every size the catalogue asks the image host for, and the anime's cover.
void serve_posters(FakeService& world) {
  for (const int id : {kMovie.id, kShow.id}) {
    for (const char* size : {"original", "w185", "w300", "w342", "w500", "w780"}) {
      answer(world, kImages, "GET", fmt::format("/t/p/{}/{}-poster.png", size, id), typed("image/png", kPoster));
    }
  }
  answer(world, kAniList, "GET", kCoverPath, typed("image/png", kPoster));
}

// ---- the titles service ----------------------------------------------------

std::string query_value(const std::string& target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string::npos) return {};
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    if (pair.size() == query.size()) break;
    query.remove_prefix(pair.size() + 1);
  }
  return {};
}

// The folder on the media origin the stream ask names, or none.
std::optional<std::string> titles_folder(const std::string& target) {
  const std::string type = query_value(target, "type");
  const std::string id = query_value(target, "id");
  if (type == "movie" && id == std::to_string(kMovie.id)) return std::string(kMovie.folder);
  if (type != "tv" || id != std::to_string(kShow.id) || query_value(target, "season") != "1") return std::nullopt;
  const int episode = std::atoi(query_value(target, "episode").c_str());
  if (episode < 1 || episode > kShow.episodes) return std::nullopt;
  return show_folder(episode);
}

Reply titles_stream(const std::string& target) {
  const auto folder = titles_folder(target);
  if (!folder) return nalvo::testing::json_reply(200, {{"success", false}, {"code", "not_found"}});
  const json subtitles = {{{"url", origin_url(*folder, "subs/en.srt")}, {"lang", "en"}, {"label", "English"}},
                          {{"url", origin_url(*folder, "subs/ja.ass")}, {"lang", "ja"}, {"label", "Japanese"}}};
  const json sources = {{{"url", origin_url(*folder, "master.m3u8")}, {"type", "hls"}, {"quality", "auto"}}};
  return nalvo::testing::json_reply(
      200, {{"success", true}, {"sources", sources}, {"alternates", json::array()}, {"subtitles", subtitles}});
}

// One provider, "harbor", besides the default one; both know the same titles.
void serve_titles(FakeService& world) {
  answer(world, kTitles, "GET", "/api/providers",
         nalvo::testing::json_reply(200, {{"providers", {{{"id", "harbor"}, {"category", "movie_tv"}}}}}));
  answer(world, kTitles, "GET", "/api/subtitles",
         nalvo::testing::json_reply(200, {{"success", true}, {"subtitles", json::array()}}));
  world.route_for(kTitles, "GET", "/api/stream").handle([](const Recorded& r) { return logged(r, titles_stream(r.target)); });
}

struct Options {
  boost::asio::ip::tcp::endpoint listen;
  fs::path ca_file;
  std::optional<fs::path> media;
  OriginFaults faults;
  std::optional<int> long_episode;  // of the series
};

std::optional<Options> parse_options(int argc, char** argv) {
  if (argc < 4 || argc % 2 != 0) return std::nullopt;
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(argv[1], ec);
  const int port = std::atoi(argv[2]);
  if (ec || port <= 0 || port > 65535) return std::nullopt;
  Options options{.listen = {address, static_cast<unsigned short>(port)}, .ca_file = argv[3]};
  for (int i = 4; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--media") {
      options.media = fs::absolute(argv[i + 1]);
    } else if (flag == "--outage") {
      options.faults.outage = fs::absolute(argv[i + 1]);
    } else if (flag == "--garbled") {
      options.faults.garbled = fs::absolute(argv[i + 1]);
    } else if (flag == "--long-episode") {
      const int episode = std::atoi(argv[i + 1]);
      if (episode < 1 || episode > kEpisodes) return std::nullopt;
      options.long_episode = episode;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << "usage: fake_world <address> <port> <ca-file> [--media <folder>] [--outage <file>] [--garbled <file>] "
                 "[--long-episode <n>]\n";
    return 2;
  }
  auto scratch = nalvo::testing::TemporaryFolder::create();
  if (!scratch) {
    std::cerr << "fake_world: " << scratch.error() << "\n";
    return 1;
  }
  const fs::path media = options->media.value_or(scratch->path() / "short");
  const fs::path long_media = scratch->path() / "long";
  if (!options->media) fs::create_directory(media);
  const bool long_show_episode = options->faults.outage.has_value();
  const auto long_ones = long_folders(long_show_episode, options->long_episode);
  if (!long_ones.empty()) fs::create_directory(long_media);
  for (const auto& [folder, seconds, wanted] : {std::tuple{media, 6u, !options->media},
                                                std::tuple{long_media, kLongEpisodeSeconds, !long_ones.empty()}}) {
    if (!wanted) continue;
    if (auto made = nalvo::testing::make_testbed_media(folder, seconds); !made) {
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
  serve_media(world, media, short_folders(long_show_episode, options->long_episode), options->faults);
  if (!long_ones.empty()) serve_media(world, long_media, long_ones, options->faults);
  serve_catalogue(world);
  serve_posters(world);
  serve_titles(world);
  std::cout << "ready" << std::endl;

  nalvo::testing::wait_for_stop_signal();
  return 0;
}
