// A fake of the movy services on a TestNetwork: the movy API (seeds, and
// each server's sources enciphered with the test scheme below), the
// movie-database-shaped lookup host, the subtitle search, the anime id
// mapping, and a CDN serving finished HLS titles. Replies are keyed by the
// request's path and query exactly as sent, so a test sees at once when an
// address is built differently.
//
//   FakeMovy movy(network);
//   movy.lookup("/3/movie/42?append_to_response=external_ids,translations", json_reply(200, details));
//   movy.server("miami", {{"playlist", movy.hls_title("t42", 5400, {1080})}});
#pragma once

#include "testing/fake_anime_services.hpp"
#include "testing/fake_service.hpp"
#include "testing/test_network.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace nalvo::testing {

// The test scheme of the sources replies: hex of the JSON text XORed with the
// repeated "<seed>|<tmdb id>". A scheme of the tests alone.
std::string movy_test_encipher(std::string_view plain, std::string_view seed, std::uint32_t tmdb_id);
// The way back; none for text that is not such hex.
std::optional<std::string> movy_test_decipher(std::string_view text, std::string_view seed, std::uint32_t tmdb_id);

class FakeMovy {
 public:
  static constexpr std::string_view kApiHost = "api.fake-movy.net";
  static constexpr std::string_view kLookupHost = "lookup.fake-movy.net";
  static constexpr std::string_view kSearchHost = "subs.fake-movy.net";
  static constexpr std::string_view kMappingHost = "ids.fake-animemap.net";
  static constexpr std::string_view kSiteHost = "www.fake-movy.net";
  static constexpr std::string_view kCdnHost = "cdn.fake-movy.net";

  explicit FakeMovy(TestNetwork& network);

  // NALVO_ENDPOINT_* values naming these fakes.
  static std::map<std::string, std::string, std::less<>> endpoint_variables();

  // Replies by path and query ("/3/movie/42?append_to_response=..."); an
  // unknown one gets 404.
  FakeMovy& lookup(std::string target, Reply reply);
  FakeMovy& search(std::string target, Reply reply);
  FakeMovy& mapping(std::string target, Reply reply);

  // The seed handed out (and the one sources requests must carry), its
  // "ttlMs", or a whole scripted seed reply instead.
  FakeMovy& seed(std::string seed, std::optional<std::int64_t> ttl_ms = 30'000);
  FakeMovy& seed_reply(Reply reply);

  // The deciphered sources document of a server, sent enciphered with the
  // request's seed and tmdbId, `delay` after the request; or a scripted
  // reply (status, delay, body).
  FakeMovy& server(std::string name, nlohmann::json document, Milliseconds delay = Milliseconds(0));
  FakeMovy& server_reply(std::string name, Reply reply);

  // Serves on the CDN a master at /<name>/master.m3u8 with one finished
  // variant per height, each `seconds` long in 10 segments that answer
  // their first bytes. Returns the master's address.
  std::string hls_title(const std::string& name, double seconds, std::vector<std::uint32_t> heights,
                        std::string audio_language = "");

  std::size_t requests(std::string_view host, std::string_view path_prefix) const;
  std::vector<Recorded> journal() const { return service_->journal(); }
  FakeService& service() { return *service_; }

 private:
  struct Script;
  static Reply sources_reply(Script& script, const std::string& server, const Recorded& request);
  void route_table(std::string_view host, const std::string& target);
  void table(std::string_view host, std::string target, Reply reply);
  void route_sources(const std::string& name);

  FakeService* service_;
  std::shared_ptr<Script> script_;
};

}  // namespace nalvo::testing
