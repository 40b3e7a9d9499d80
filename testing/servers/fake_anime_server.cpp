// The fake Jikan and AniList services as a program of their own, for tests
// that run the shipped binary against them inside a network namespace:
//
//   fake_anime_server <address> <port> <ca-file>
//
// writes the certificate of a fresh test CA to <ca-file>, listens on
// <address>:<port> over TLS for both names, prints "ready", and then one
// line "<host> <target>" per request until it is killed. Jikan knows anime
// 21 (its full record, with a sequel, and its episodes over two pages);
// AniList answers the alternative titles of media 21 and nothing else.
#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <string>

#include "testing/fake_anime_services.hpp"
#include "testing/fake_service.hpp"
#include "testing/test_ca.hpp"

namespace {

using nalvo::testing::Recorded;
using nalvo::testing::Reply;
using nlohmann::json;

constexpr const char* kJikan = "api.fake-jikan.net";
constexpr const char* kAniList = "graphql.fake-anilist.net";

Reply logged(const Recorded& request, Reply reply) {
  std::cout << request.host << " " << request.target << std::endl;
  return reply;
}

void serve_json(nalvo::testing::FakeService& service, const std::string& target, const json& body) {
  service.route_for(kJikan, "GET", target).handle([text = body.dump()](const Recorded& r) {
    return logged(r, Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = text});
  });
}

void serve_jikan(nalvo::testing::FakeService& service) {
  serve_json(service, "/v4/anime/21/full",
             {{"data",
               {{"mal_id", 21},
                {"title", "One Piece"},
                {"type", "TV"},
                {"episodes", nullptr},
                {"aired", {{"prop", {{"from", {{"year", 1999}}}}}}},
                {"relations", json::array({{{"relation", "Sequel"},
                                            {"entry", json::array({{{"mal_id", 459},
                                                                    {"type", "anime"},
                                                                    {"name", "One Piece Movie 1"}}})}}})}}}});
  serve_json(service, "/v4/anime/21/episodes?page=1",
             {{"data", nalvo::testing::jikan_episode_items(1, 100)},
              {"pagination", {{"current_page", 1}, {"has_next_page", true}, {"last_visible_page", 2}}}});
  serve_json(service, "/v4/anime/21/episodes?page=2",
             {{"data", nalvo::testing::jikan_episode_items(101, 20)},
              {"pagination", {{"current_page", 2}, {"has_next_page", false}, {"last_visible_page", 2}}}});
}

Reply anilist_answer(const Recorded& request) {
  const auto body = json::parse(request.body, nullptr, false);
  const bool titles = body.is_object() && body.value("query", "").find("synonyms") != std::string::npos &&
                      body.value("variables", json::object()).value("id", 0) == 21;
  if (!titles) return nalvo::testing::json_reply(404, {{"data", {{"Media", nullptr}}}, {"errors", {{{"message", "Not Found."}}}}});
  return nalvo::testing::graphql_data(
      {{"Media", {{"title", {{"romaji", "ONE PIECE"}, {"english", "One Piece"}, {"native", "ONE PIECE"}}},
                  {"synonyms", json::array({"OP", "One Piece"})}}}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: fake_anime_server <address> <port> <ca-file>\n";
    return 2;
  }
  const boost::asio::ip::tcp::endpoint listen(boost::asio::ip::make_address(argv[1]),
                                              static_cast<unsigned short>(std::stoi(argv[2])));
  nalvo::testing::TestCa ca;
  std::ofstream(argv[3]) << ca.cert_pem();
  nalvo::testing::FakeService service(&ca, {.names = {kJikan, kAniList}, .listen = listen});
  serve_jikan(service);
  service.route_for(kAniList, "POST", "/").handle([](const Recorded& r) { return logged(r, anilist_answer(r)); });
  std::cout << "ready" << std::endl;
  nalvo::testing::wait_for_stop_signal();
  return 0;
}
