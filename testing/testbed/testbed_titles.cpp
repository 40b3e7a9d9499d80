/*
 * Sets up a fake titles API on the test network so that stream, provider and subtitle requests
 * lead back to files under one base address. One stream reply is built once and shared by two
 * registrations, and the returned variables point the engine at the fake.
 */
#include "testing/testbed/testbed_titles.hpp"

#include "testing/fake_titles_service.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace nalvo::testing {

namespace {

using nlohmann::json;

constexpr const char* kTestbedProvider = "testbed";

// Paths are joined by plain concatenation: a base ending "ep1/" gives "ep1/subs/en.srt", while
// "ep1" would give "ep1subs/en.srt".
json episode_subtitles(const std::string& base) {
  return json::array({{{"url", base + "subs/en.srt"}, {"lang", "English"}, {"label", "English"}, {"default", true}},
                      {{"url", base + "subs/ja.ass"}, {"lang", "Japanese"}, {"label", "Japanese"}}});
}

}  // namespace

EndpointVariables serve_testbed_titles(TestNetwork& network, std::string_view episode_base) {
  const std::string base(episode_base);
  // The fakes belong to the network; the titles object only scripts them.
  FakeTitles titles(network);
  const json reply = FakeTitles::stream_reply(
      {{base + "stream_0/index.m3u8", "360p", "en"}, {base + "stream_1/index.m3u8", "240p", "en"}});
  titles.stream("", reply);
  titles.stream(kTestbedProvider, reply);
  titles.api().route("GET", "/api/providers").reply(200, FakeTitles::providers_reply({kTestbedProvider}).dump());
  titles.api()
      .route("GET", "/api/subtitles")
      .reply(200, json{{"success", true}, {"subtitles", episode_subtitles(base)}}.dump())
      .header("content-type", "application/json");
  return titles.endpoints();
}

}  // namespace nalvo::testing
