/*
 * Turns test inputs into scripted routes and JSON or HTML bodies for three stream providers.
 * serve_hls_title does the shared work: it registers a master, its playlists and their segments on
 * a service and returns a path, which the callers prefix with a host. The constructors keep plain
 * pointers to services the TestNetwork hands out, so those services must outlive any use of the
 * fakes. The static reply and page builders register nothing; a test has to route what they
 * return.
 */
#include "testing/fake_stream_providers.hpp"

#include <fmt/format.h>

namespace nalvo::testing {

namespace {

std::string https(const char* host) { return fmt::format("https://{}", host); }

std::string media_playlist(const std::string& segment) {
  // HLS wants a target duration no shorter than the rounded segment length, here 4 for 4.0. The
  // ENDLIST tag marks the list as complete, so a player does not reload it.
  return "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\n" + segment + "\n#EXT-X-ENDLIST\n";
}

const char* language_name(const std::string& code) {
  // Codes are compared whole: "ja-JP" is known, but "en-US" becomes "Other".
  if (code == "ja" || code == "ja-JP") return "Japanese";
  if (code == "en") return "English";
  return "Other";
}

}  // namespace

// Playlists name their entries relatively, so every route must sit directly under `prefix`: with
// "/m/x" and height 720 the master names v720.m3u8, found at /m/x/v720.m3u8, which in turn names
// v720.ts.
std::string serve_hls_title(FakeService& service, const std::string& prefix, const std::vector<std::uint32_t>& heights,
                            const std::vector<std::string>& audio_languages) {
  std::string master = "#EXTM3U\n";
  for (const auto& language : audio_languages) {
    const std::string name = "a_" + language;
    master += fmt::format("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"{}\",NAME=\"{}\",URI=\"{}.m3u8\"\n",
                          language, language_name(language), name);
    service.route("GET", prefix + "/" + name + ".m3u8").reply(200, media_playlist(name + ".ts"));
    // Audio segments are filled with 'a' and video segments with 'v', so a test can tell from the
    // bytes which one it fetched.
    service.route("GET", prefix + "/" + name + ".ts").reply(206, std::string(1024, 'a'));
  }
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const std::string name = fmt::format("v{}", heights[i]);
    // Bandwidth follows the position in `heights`, not the size: {1080, 720} gives 1080 the lower
    // value. Width is integer 16:9, so 480 yields 853. The AUDIO attribute is left out without
    // languages, since no "aud" group would exist to refer to.
    master += fmt::format("#EXT-X-STREAM-INF:BANDWIDTH={},RESOLUTION={}x{}{}\n{}.m3u8\n", 1'000'000 * (i + 1),
                          heights[i] * 16 / 9, heights[i], audio_languages.empty() ? "" : ",AUDIO=\"aud\"", name);
    service.route("GET", prefix + "/" + name + ".m3u8").reply(200, media_playlist(name + ".ts"));
    service.route("GET", prefix + "/" + name + ".ts").reply(206, std::string(1024, 'v'));
  }
  service.route("GET", prefix + "/master.m3u8").reply(200, master);
  return prefix + "/master.m3u8";
}

FakeFramex::FakeFramex(TestNetwork& network) {
  for (std::size_t i = 0; i < mirrors_.size(); ++i) mirrors_[i] = &network.serve({kMirrors[i]});
  // Four hosts share one service, and the routes below match any host, so their paths must not
  // collide: masters use /manifest/ and /m/, subtitles /<id>/.
  media_ = &network.serve({kHls, kSubtitles, kMedia, kFilms});
  id_mapping_ = &network.serve({kIdMapping});
}

// The variables follow the order of kMirrors, so mirror(1) scripts what the _B address answers.
EndpointVariables FakeFramex::endpoints() const {
  return {{"NALVO_ENDPOINT_FRAMEX_API", https(kMirrors[0])},     {"NALVO_ENDPOINT_FRAMEX_API_B", https(kMirrors[1])},
          {"NALVO_ENDPOINT_FRAMEX_API_C", https(kMirrors[2])},   {"NALVO_ENDPOINT_FRAMEX_HLS", https(kHls)},
          {"NALVO_ENDPOINT_FRAMEX_SUBTITLES", https(kSubtitles)}, {"NALVO_ENDPOINT_FRAMEX_MEDIA", https(kMedia)},
          {"NALVO_ENDPOINT_FRAMEX_SITE", https(kSite)},          {"NALVO_ENDPOINT_ID_MAPPING_API", https(kIdMapping)}};
}

std::string FakeFramex::anime_master(const std::string& id, const std::vector<std::string>& audio) {
  const std::string path = serve_hls_title(*media_, "/manifest/" + id, {1080}, audio);
  media_->route("GET", "/" + id + "/eng.vtt").reply(200, "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n");
  return https(kHls) + path;
}

nlohmann::json FakeFramex::anime_reply(std::int64_t anilist_id, const std::vector<std::string>& masters,
                                       const std::string& language) {
  nlohmann::json sources = nlohmann::json::array();
  for (const auto& master : masters) {
    // The id is cut out of the address to rebuild the subtitle path that anime_master routed; 10
    // is the length of "/manifest/". ".../manifest/abc/master.m3u8" gives "abc", so `masters` must
    // have that shape.
    const auto id_start = master.find("/manifest/") + 10;
    const std::string id = master.substr(id_start, master.find('/', id_start) - id_start);
    sources.push_back({{"audio", language},
                       {"url", master},
                       {"subtitles", {{{"url", https(kSubtitles) + "/" + id + "/eng.vtt"}, {"lang", "English"}}}},
                       {"intro", {0, 90}},
                       {"duration", 1420.5}});
  }
  // Only the exact language "dub" selects "goblin_dub". Empty `masters` still reports success,
  // with an empty source list.
  return {{"success", true},
          {"provider", language == "dub" ? "goblin_dub" : "goblin"},
          {"audio", language},
          {"meta", {{"id", anilist_id}}},
          {"sources", std::move(sources)}};
}

std::string FakeFramex::film_master(const std::string& name, const std::vector<std::uint32_t>& heights) {
  return https(kFilms) + serve_hls_title(*media_, "/m/" + name, heights, {});
}

// The film id is sent as a string while the anilist id stays a number.
nlohmann::json FakeFramex::film_mapping(std::int64_t anilist_id, std::uint32_t tmdb_id) {
  return {{"mappings", {{"anilist_id", anilist_id}, {"themoviedb_id", std::to_string(tmdb_id)}, {"type", "MOVIE"}}}};
}

FakeMegaplay::FakeMegaplay(TestNetwork& network) : site_(&network.serve({kSite})) {}

EndpointVariables FakeMegaplay::endpoints() const { return {{"NALVO_ENDPOINT_MEGAPLAY_SITE", https(kSite)}}; }

std::string FakeMegaplay::embed_page(const std::string& data_id, const std::string& settings_type) {
  std::string page = "<!doctype html><html><body><div id=\"megaplay-player\" data-id=\"" + data_id + "\"></div>";
  // An empty type drops the whole script, giving a page without settings. Otherwise the settings
  // are a JavaScript literal with bare keys and single quotes, which a JSON parser would reject.
  if (!settings_type.empty()) {
    page += "<script>window.settings = { autoplay: 1, type: '" + settings_type + "' };</script>";
  }
  return page + "</body></html>";
}

// Here "sources" is a single object while "tracks" is an array; the extra pair of braces makes the
// difference.
nlohmann::json FakeMegaplay::sources_reply(const std::string& master) {
  return {{"sources", {{"file", master}, {"type", "hls"}}},
          {"tracks", {{{"file", "https://" + std::string(kSite) + "/subs/eng.vtt"}, {"label", "English"}, {"kind", "captions"}}}},
          {"intro", {{"start", 0}, {"end", 85}}},
          {"outro", {{"start", 1300}, {"end", 1390}}},
          {"server", 4}};
}

FakeMegavid::FakeMegavid(TestNetwork& network) : site_(&network.serve({kSite})) {}

EndpointVariables FakeMegavid::endpoints() const { return {{"NALVO_ENDPOINT_MEGAVID_SITE", https(kSite)}}; }

// dump() escapes quotes and backslashes in the address, so the payload stays valid JSON.
std::string FakeMegavid::embed_page(const std::string& source_url) {
  return "<html><head><script type=\"application/json\" id=\"player-payload\">" +
         nlohmann::json{{"sourceUrl", source_url}, {"autoplay", true}}.dump() + "</script></head></html>";
}

// Unlike the megaplay reply, "source" is the bare address, and the duration is a string.
nlohmann::json FakeMegavid::source_reply(const std::string& master) {
  return {{"status", "ok"},
          {"source", master},
          {"type", "hls"},
          {"tracks", {{{"file", "https://" + std::string(kSite) + "/subs/eng.vtt"}, {"label", "English"}}}},
          {"duration", "1420"}};
}

}  // namespace nalvo::testing
