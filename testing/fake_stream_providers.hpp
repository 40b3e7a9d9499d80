// Fakes of the anime stream providers the engine reads, over TLS on a
// TestNetwork, in the shapes those services give: the framex API (three
// mirrors, anime stream replies, movie stream and subtitle lists), its media
// hosts (masters with Japanese and English audio, media playlists, segments,
// WebVTT files), the id mapping API, the megaplay site (embed pages with a
// stream id and player settings, two sources endpoints) and the megavid site
// (embed pages with a player payload, a source endpoint).
//
//   FakeFramex framex(network);
//   auto master = framex.anime_master("aaaaaaaaaaaaaaaaaaaaaaaa");
//   framex.mirror(0).route("GET", "/anime/api/stream").reply(200, FakeFramex::anime_reply(21, {master}).dump());
//   engine endpoints: framex.endpoints()
#pragma once

#include "testing/fake_service.hpp"
#include "testing/test_network.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nalvo::testing {

// NALVO_ENDPOINT_* variables naming the fakes, as the program reads them.
using EndpointVariables = std::map<std::string, std::string, std::less<>>;

// A playable HLS title on `service` under `prefix`: a master whose variants
// (one per height) and audio renditions (per language code, e.g. "ja", "en")
// each have a media playlist with one segment that answers its first bytes.
// Returns the master's path.
std::string serve_hls_title(FakeService& service, const std::string& prefix, const std::vector<std::uint32_t>& heights,
                            const std::vector<std::string>& audio_languages);

class FakeFramex {
 public:
  explicit FakeFramex(TestNetwork& network);

  static constexpr std::array<const char*, 3> kMirrors = {"api.fake-framex.net", "api2.fake-framex.net",
                                                          "api3.fake-framex.net"};
  static constexpr const char* kHls = "hls.fake-framex.net";
  static constexpr const char* kSubtitles = "subs.fake-framex.net";
  static constexpr const char* kMedia = "media.fake-framex.net";
  static constexpr const char* kSite = "www.fake-framex.net";
  static constexpr const char* kIdMapping = "map.fake-ids.net";
  static constexpr const char* kFilms = "cdn.fake-films.net";

  FakeService& mirror(std::size_t index) { return *mirrors_[index]; }
  // The HLS, subtitle and media hosts, and the films CDN.
  FakeService& media() { return *media_; }
  FakeService& id_mapping() { return *id_mapping_; }

  EndpointVariables endpoints() const;

  // An anime master on the HLS host at /manifest/<id>/master.m3u8 with a
  // 1080-line variant and the given audio renditions, and a WebVTT file at
  // https://subs.../<id>/eng.vtt. Returns the master's address.
  std::string anime_master(const std::string& id, const std::vector<std::string>& audio = {"ja", "en"});
  // The anime stream reply for `masters`, each source with one English
  // subtitle on the subtitle host.
  static nlohmann::json anime_reply(std::int64_t anilist_id, const std::vector<std::string>& masters,
                                    const std::string& language = "sub");
  // A film master on the films CDN at /m/<name>/master.m3u8 with the given
  // variant heights. Returns its address.
  std::string film_master(const std::string& name, const std::vector<std::uint32_t>& heights);
  // {"mappings": {...}} of an anime film.
  static nlohmann::json film_mapping(std::int64_t anilist_id, std::uint32_t tmdb_id);

 private:
  std::array<FakeService*, 3> mirrors_{};
  FakeService* media_ = nullptr;
  FakeService* id_mapping_ = nullptr;
};

class FakeMegaplay {
 public:
  explicit FakeMegaplay(TestNetwork& network);
  static constexpr const char* kSite = "www.fake-megaplay.net";

  FakeService& site() { return *site_; }
  EndpointVariables endpoints() const;

  // An embed page carrying `data_id` and, when given, player settings.
  static std::string embed_page(const std::string& data_id, const std::string& settings_type = "");
  // A sources reply for `master` with one subtitle track and skip marks.
  static nlohmann::json sources_reply(const std::string& master);

 private:
  FakeService* site_ = nullptr;
};

class FakeMegavid {
 public:
  explicit FakeMegavid(TestNetwork& network);
  static constexpr const char* kSite = "www.fake-megavid.net";

  FakeService& site() { return *site_; }
  EndpointVariables endpoints() const;

  // An embed page whose player payload names `source_url`.
  static std::string embed_page(const std::string& source_url);
  static nlohmann::json source_reply(const std::string& master);

 private:
  FakeService* site_ = nullptr;
};

}  // namespace nalvo::testing
