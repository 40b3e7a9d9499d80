// A fake of the titles service over TLS on a TestNetwork: its provider list
// ("/api/providers"), one stream reply per provider id ("/api/stream", the
// default provider under the empty id), the subtitle list
// ("/api/subtitles"), and a CDN that serves the HLS titles its replies name.
// Every stream ask is noted with its provider id and the moment it came, so
// a test can see who was asked, in what order, and how many at once.
//
//   FakeTitles titles(network);
//   auto master = titles.title_master("film", {1080, 720});
//   titles.stream("", 200, FakeTitles::stream_reply({{master, "1080p", "en"}}), 50ms);
//   engine endpoints: titles.endpoints()
#pragma once

#include "testing/fake_service.hpp"
#include "testing/fake_stream_providers.hpp"
#include "testing/test_network.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nalvo::testing {

class FakeTitles {
 public:
  explicit FakeTitles(TestNetwork& network);

  static constexpr const char* kApi = "api.fake-titles.net";
  static constexpr const char* kSite = "www.fake-titles.net";
  static constexpr const char* kCdn = "cdn.fake-titles.net";

  FakeService& api() { return *api_; }
  FakeService& cdn() { return *cdn_; }
  // TITLES_API and FRAMEX_SITE.
  EndpointVariables endpoints() const;

  // The stream reply of `provider` ("" for the default one); a provider
  // without one answers {"success": false, "code": "not_found"}.
  void stream(const std::string& provider, int status, std::string body,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  void stream(const std::string& provider, const nlohmann::json& reply,
              std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    stream(provider, 200, reply.dump(), delay);
  }

  struct Ask {
    std::string provider;  // "" for the default provider
    std::string target;
    std::chrono::steady_clock::time_point at;
  };
  std::vector<Ask> stream_asks() const;
  // The most stream asks whose replies were being waited for at once, taking
  // each ask as open from its arrival until its reply's delay passed.
  std::size_t most_asks_at_once() const;

  // A playable title on the CDN: a master over `heights` with English audio,
  // its media playlists and segments. Returns the master's address.
  std::string title_master(const std::string& name, const std::vector<std::uint32_t>& heights);
  // The address of one media playlist (no master) of a title made by
  // title_master.
  static std::string media_playlist_of(const std::string& master, std::uint32_t height);

  struct Source {
    std::string url;
    std::string quality;   // "1080p"; empty: none
    std::string language;  // "en"; empty: none
  };
  // {"success": true, "sources": [...], "alternates": [...], "subtitles": [...]}.
  static nlohmann::json stream_reply(const std::vector<Source>& sources,
                                     const std::vector<std::string>& alternates = {},
                                     const nlohmann::json& subtitles = nlohmann::json::array());
  // {"providers": [{"id", "category": "movie_tv", "tagline"}...]}.
  static nlohmann::json providers_reply(const std::vector<std::string>& ids);

 private:
  struct Streams;
  FakeService* api_ = nullptr;
  FakeService* cdn_ = nullptr;
  std::shared_ptr<Streams> streams_;
};

}  // namespace nalvo::testing
