/*
 * Answers as all the movy hosts from one FakeService, out of a Script that the test fills and the
 * route handlers read on the service's thread. A handler is called with the service's mutex held
 * and then takes the script's. The methods here therefore release the script's lock before they
 * register a route, as the opposite order could deadlock. Sources replies depend on the seed:
 * /seed hands it out, and sources_reply checks it and enciphers with it. CDN titles use plain
 * routes and no Script.
 */
#include "testing/fake_movy_service.hpp"

#include "platform/text/weburl.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nalvo::testing {

namespace {

// For seed "ab" and id 42 the key is "ab|42". The separator keeps it from ever being empty, so the
// modulo by its size below is defined.
std::string key_of(std::string_view seed, std::uint32_t tmdb_id) { return fmt::format("{}|{}", seed, tmdb_id); }

// Compares decoded names and returns the first match, decoded. A missing name, a name without "="
// and an empty value all give an empty string.
std::string query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (platform::weburl::form_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : platform::weburl::form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

}  // namespace

std::string movy_test_encipher(std::string_view plain, std::string_view seed, std::uint32_t tmdb_id) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string key = key_of(seed, tmdb_id);
  std::string out;
  out.reserve(plain.size() * 2);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    // With the key "ab|42", "{}" becomes 0x7b^0x61 = 0x1a and 0x7d^0x62 = 0x1f, so "1a1f". The
    // unsigned byte keeps the table index from going negative.
    auto byte = static_cast<unsigned char>(plain[i] ^ key[i % key.size()]);
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// Only lower-case hex of even length passes; empty text gives an empty string, not none. A wrong
// seed or id goes unnoticed here and yields other bytes.
std::optional<std::string> movy_test_decipher(std::string_view text, std::string_view seed, std::uint32_t tmdb_id) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) return std::nullopt;
  const std::string key = key_of(seed, tmdb_id);
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(((high << 4) | low) ^ key[(i / 2) % key.size()]);
  }
  return out;
}

// Shared by FakeMovy and its route handlers, whose copies of the pointer keep it alive as long as
// the routes.
struct FakeMovy::Script {
  mutable std::mutex mutex;
  std::map<std::string, Reply> tables;  // "<host> <target>"
  std::string seed = "s3ed+/x";
  std::optional<std::int64_t> ttl_ms = 30'000;
  std::optional<Reply> seed_reply;
  std::map<std::string, nlohmann::json> documents;
  std::map<std::string, Milliseconds> document_delays;
  std::map<std::string, Reply> server_replies;
};

FakeMovy::FakeMovy(TestNetwork& network)
    : service_(&network.serve({std::string(kApiHost), std::string(kLookupHost), std::string(kSearchHost),
                               std::string(kMappingHost), std::string(kSiteHost), std::string(kCdnHost)})),
      script_(std::make_shared<Script>()) {
  service_->route_for(std::string(kApiHost), "GET", "/seed").handle([script = script_](const Recorded&) {
    std::lock_guard lock(script->mutex);
    if (script->seed_reply) return *script->seed_reply;
    nlohmann::json body{{"seed", script->seed}};
    if (script->ttl_ms) body["ttlMs"] = *script->ttl_ms;
    return json_reply(200, body);
  });
}

std::map<std::string, std::string, std::less<>> FakeMovy::endpoint_variables() {
  auto https = [](std::string_view host) { return "https://" + std::string(host); };
  return {{"NALVO_ENDPOINT_MOVY_API", https(kApiHost)},
          {"NALVO_ENDPOINT_MOVY_LOOKUP", https(kLookupHost)},
          {"NALVO_ENDPOINT_SUBTITLE_SEARCH", https(kSearchHost)},
          {"NALVO_ENDPOINT_ID_MAPPING_API", https(kMappingHost)},
          {"NALVO_ENDPOINT_MOVY_SITE", https(kSiteHost)}};
}

// The route covers the path alone, and the handler looks up the full target on each request. Two
// queries of one path thus share a route: registering it again replaces the handler with an equal
// one and loses no table entry.
void FakeMovy::route_table(std::string_view host, const std::string& target) {
  service_->route_for(std::string(host), "GET", path_of(target))
      .handle([script = script_, host = std::string(host)](const Recorded& request) {
        std::lock_guard lock(script->mutex);
        auto it = script->tables.find(host + " " + request.target);
        return it != script->tables.end() ? it->second : blank_reply(404);
      });
}

void FakeMovy::table(std::string_view host, std::string target, Reply reply) {
  {
    std::lock_guard lock(script_->mutex);
    script_->tables[std::string(host) + " " + target] = std::move(reply);
  }
  route_table(host, target);
}

FakeMovy& FakeMovy::lookup(std::string target, Reply reply) {
  table(kLookupHost, std::move(target), std::move(reply));
  return *this;
}

FakeMovy& FakeMovy::search(std::string target, Reply reply) {
  table(kSearchHost, std::move(target), std::move(reply));
  return *this;
}

FakeMovy& FakeMovy::mapping(std::string target, Reply reply) {
  table(kMappingHost, std::move(target), std::move(reply));
  return *this;
}

FakeMovy& FakeMovy::seed(std::string seed, std::optional<std::int64_t> ttl_ms) {
  std::lock_guard lock(script_->mutex);
  script_->seed = std::move(seed);
  script_->ttl_ms = ttl_ms;
  // A scripted reply would otherwise keep hiding the new seed.
  script_->seed_reply.reset();
  return *this;
}

// Leaves seed as it was, and sources requests are still checked against that one.
FakeMovy& FakeMovy::seed_reply(Reply reply) {
  std::lock_guard lock(script_->mutex);
  script_->seed_reply = std::move(reply);
  return *this;
}

// Checks in a fixed order: a scripted reply wins without a look at the request, then a wrong seed
// or enc gives 401, then a server without a document 404. The delay is only noted in the Reply and
// waited out by the service later, so no lock is held meanwhile.
Reply FakeMovy::sources_reply(Script& script, const std::string& server, const Recorded& request) {
  std::lock_guard lock(script.mutex);
  if (auto it = script.server_replies.find(server); it != script.server_replies.end()) return it->second;
  const std::string seed = query_value(request.target, "seed");
  if (seed != script.seed || query_value(request.target, "enc") != "2") return blank_reply(401);
  auto it = script.documents.find(server);
  if (it == script.documents.end()) return blank_reply(404);
  // The leading zero turns a missing id into 0 where stoul would throw on empty text; "042" still
  // reads as 42, in base ten.
  const auto tmdb = static_cast<std::uint32_t>(std::stoul("0" + query_value(request.target, "tmdbId")));
  const auto delay = script.document_delays.find(server);
  return Reply{.status = 200, .headers = {{"Content-Type", "text/plain"}},
               .body = movy_test_encipher(it->second.dump(), seed, tmdb),
               .delay = delay == script.document_delays.end() ? Milliseconds(0) : delay->second};
}

void FakeMovy::route_sources(const std::string& name) {
  service_->route_for(std::string(kApiHost), "GET", "/" + name + "/sources")
      .handle([script = script_, name](const Recorded& request) { return sources_reply(*script, name, request); });
}

FakeMovy& FakeMovy::server(std::string name, nlohmann::json document, Milliseconds delay) {
  {
    std::lock_guard lock(script_->mutex);
    script_->documents[name] = std::move(document);
    script_->document_delays[name] = delay;
  }
  route_sources(name);
  return *this;
}

FakeMovy& FakeMovy::server_reply(std::string name, Reply reply) {
  {
    std::lock_guard lock(script_->mutex);
    script_->server_replies[name] = std::move(reply);
  }
  route_sources(name);
  return *this;
}

std::string FakeMovy::hls_title(const std::string& name, double seconds, std::vector<std::uint32_t> heights,
                                std::string audio_language) {
  const std::string host(kCdnHost);
  std::string master = "#EXTM3U\n";
  if (!audio_language.empty()) {
    // There is no URI here: in HLS the audio is then part of the variant streams themselves.
    master += fmt::format("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",LANGUAGE=\"{}\",NAME=\"{}\",DEFAULT=YES\n",
                          audio_language, audio_language);
  }
  constexpr int kSegments = 10;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    // Widths assume 16:9 in whole numbers: 1080 gives 1920, 480 gives 853. Bandwidth grows with
    // the position in heights, not with the height.
    master += fmt::format("#EXT-X-STREAM-INF:BANDWIDTH={},RESOLUTION={}x{}{}\nv{}.m3u8\n", 1'000'000 * (i + 1),
                          heights[i] * 16 / 9, heights[i], audio_language.empty() ? "" : ",AUDIO=\"aud\"", i);
    // The target duration may not be below a segment's length. For 5400 seconds each segment lasts
    // 540 and the playlist says 541.
    std::string media = fmt::format("#EXTM3U\n#EXT-X-TARGETDURATION:{}\n", static_cast<int>(seconds / kSegments) + 1);
    for (int s = 0; s < kSegments; ++s) media += fmt::format("#EXTINF:{:.3f},\nv{}s{}.ts\n", seconds / kSegments, i, s);
    media += "#EXT-X-ENDLIST\n";
    service_->route_for(host, "GET", fmt::format("/{}/v{}.m3u8", name, i)).reply(200, media);
    for (int s = 0; s < kSegments; ++s) {
      // A single scripted reply repeats, so a segment can be fetched any number of times.
      service_->route_for(host, "GET", fmt::format("/{}/v{}s{}.ts", name, i, s)).reply(206, std::string(1024, 'x'));
    }
  }
  service_->route_for(host, "GET", "/" + name + "/master.m3u8").reply(200, master);
  return "https://" + host + "/" + name + "/master.m3u8";
}

std::size_t FakeMovy::requests(std::string_view host, std::string_view path_prefix) const {
  auto all = service_->journal();
  return static_cast<std::size_t>(std::ranges::count_if(all, [&](const Recorded& r) {
    return r.host == host && std::string_view(r.path).starts_with(path_prefix);
  }));
}

}  // namespace nalvo::testing
