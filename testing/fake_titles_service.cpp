/*
 * Scripts a titles API and its CDN, and measures how a client spreads its stream asks. Tests set
 * replies per provider with stream(); the /api/stream handler looks them up by the query's
 * provider and logs each ask with the delay it was given. most_asks_at_once works out the overlap
 * from that log. The log and the replies are shared between the handler and the test's calls, so
 * each access takes the Streams mutex.
 */
#include "testing/fake_titles_service.hpp"

#include "platform/text/weburl.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace nalvo::testing {

namespace {

using nlohmann::json;

std::string https(const char* host) { return fmt::format("https://{}", host); }

// The decoded "provider" of a stream ask's query; "" when it names none.
std::string provider_of(const std::string& target) {
  const auto question = target.find('?');
  if (question == std::string::npos) return {};
  std::string_view query = std::string_view(target).substr(question + 1);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The match is anchored at the start of a pair, so "xprovider=" is passed over, and the first
    // match wins; 9 is the length of "provider=".
    if (pair.starts_with("provider=")) return platform::weburl::form_decode(pair.substr(9));
    // Without this exit amp + 1 would wrap to 0, nothing would be removed and the loop would never
    // end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

// Held by shared_ptr because the route handler keeps its own reference. `asks` and `delays` grow
// together: the same index means the same ask.
struct FakeTitles::Streams {
  mutable std::mutex mutex;
  std::map<std::string, Reply> replies;
  std::vector<Ask> asks;
  std::vector<std::chrono::milliseconds> delays;
};

FakeTitles::FakeTitles(TestNetwork& network) : streams_(std::make_shared<Streams>()) {
  api_ = &network.serve({kApi});
  cdn_ = &network.serve({kCdn});
  api_->route("GET", "/api/providers").reply(200, R"({"providers": []})");
  api_->route("GET", "/api/subtitles").reply(200, R"({"success": true, "subtitles": []})");
  api_->route("GET", "/api/stream").handle([streams = streams_](const Recorded& request) {
    std::lock_guard lock(streams->mutex);
    const std::string provider = provider_of(request.target);
    Reply reply;
    if (auto it = streams->replies.find(provider); it != streams->replies.end()) {
      // Copied, not moved, so the provider answers the same way to later asks.
      reply = it->second;
    } else {
      // The status stays at Reply's default 200; only the body tells of the failure.
      reply.body = R"({"success": false, "code": "not_found"})";
    }
    streams->asks.push_back({provider, request.target, std::chrono::steady_clock::now()});
    streams->delays.push_back(reply.delay);
    return reply;
  });
}

EndpointVariables FakeTitles::endpoints() const {
  return {{"NALVO_ENDPOINT_TITLES_API", https(kApi)}, {"NALVO_ENDPOINT_FRAMEX_SITE", https(kSite)}};
}

void FakeTitles::stream(const std::string& provider, int status, std::string body, std::chrono::milliseconds delay) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.delay = delay;
  reply.headers.emplace_back("content-type", "application/json");
  std::lock_guard lock(streams_->mutex);
  // Replaces any earlier reply for this provider; asks already logged keep their old delay.
  streams_->replies[provider] = std::move(reply);
}

std::vector<FakeTitles::Ask> FakeTitles::stream_asks() const {
  std::lock_guard lock(streams_->mutex);
  return streams_->asks;
}

// An ask counts as open from its arrival until its delay has passed. The overlap can only rise
// when an ask arrives, so checking those moments finds the peak. Asks at 0, 50 and 120 ms with 100
// ms delays give 1, 2 and 2, hence 2. An ask without delay is never open, not even to itself.
std::size_t FakeTitles::most_asks_at_once() const {
  std::lock_guard lock(streams_->mutex);
  std::size_t most = 0;
  for (std::size_t i = 0; i < streams_->asks.size(); ++i) {
    std::size_t open = 0;
    for (std::size_t j = 0; j <= i; ++j) {
      if (streams_->asks[i].at < streams_->asks[j].at + streams_->delays[j]) ++open;
    }
    most = std::max(most, open);
  }
  return most;
}

std::string FakeTitles::title_master(const std::string& name, const std::vector<std::uint32_t>& heights) {
  return https(kCdn) + serve_hls_title(*cdn_, "/t/" + name, heights, {"en"});
}

// Swaps the last path part for the name serve_hls_title gives a variant: ".../t/x/master.m3u8" and
// 720 give ".../t/x/v720.m3u8". The height must be one passed to title_master.
std::string FakeTitles::media_playlist_of(const std::string& master, std::uint32_t height) {
  return master.substr(0, master.rfind('/') + 1) + fmt::format("v{}.m3u8", height);
}

json FakeTitles::stream_reply(const std::vector<Source>& sources, const std::vector<std::string>& alternates,
                              const json& subtitles) {
  json list = json::array();
  for (const auto& source : sources) {
    json item = {{"url", source.url}, {"type", "hls"}};
    // Empty fields leave their key out, so a test can show a source that lacks it.
    if (!source.quality.empty()) item["quality"] = source.quality;
    if (!source.language.empty()) item["language"] = source.language;
    list.push_back(std::move(item));
  }
  return {{"success", true}, {"sources", std::move(list)}, {"alternates", alternates}, {"subtitles", subtitles}};
}

json FakeTitles::providers_reply(const std::vector<std::string>& ids) {
  json list = json::array();
  for (const auto& id : ids) list.push_back({{"id", id}, {"category", "movie_tv"}});
  return {{"providers", std::move(list)}};
}

}  // namespace nalvo::testing
