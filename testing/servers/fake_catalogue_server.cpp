// The fake catalogue mirrors as a program of their own, for tests that run the
// shipped binary against them inside a network namespace:
//
//   fake_catalogue_server <address> <port> <ca-file>
//
// writes the certificate of a fresh test CA to <ca-file>, listens on
// <address>:<port> over TLS for both mirror names, prints "ready", and then
// one line "<host> <target>" per request until it is killed. The first mirror
// fails every request with 503, so every answer shows the switch to the
// second, which serves the documents of testing/fixtures/catalogue; any other
// query of a catalogue path is answered 404, as the service answers unknown
// titles.
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "testing/fake_service.hpp"
#include "testing/test_ca.hpp"

namespace {

using nalvo::testing::Recorded;
using nalvo::testing::Reply;

constexpr const char* kFirstMirror = "api.fake-catalogue.net";
constexpr const char* kSecondMirror = "mirror.fake-catalogue.net";

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(NALVO_FIXTURES_DIR) + "/catalogue/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Reply logged(const Recorded& request, Reply reply) {
  std::cout << request.host << " " << request.target << std::endl;
  return reply;
}

void serve(nalvo::testing::FakeService& service, const std::string& target, const std::string& document) {
  service.route_for(kFirstMirror, "GET", target).handle([](const Recorded& r) {
    return logged(r, Reply{.status = 503, .headers = {{"Content-Type", "text/html"}}, .body = "<h1>503</h1>"});
  });
  service.route_for(kSecondMirror, "GET", target).handle([body = fixture(document)](const Recorded& r) {
    return logged(r, Reply{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = body});
  });
}

// Any other query of `path`, on either mirror: the service's "not found".
void not_found_otherwise(nalvo::testing::FakeService& service, const std::string& path) {
  service.route("GET", path).handle([](const Recorded& r) {
    return logged(r, Reply{.status = 404,
                           .headers = {{"Content-Type", "application/json"}},
                           .body = R"({"success":false,"status_code":34,)"
                                   R"("status_message":"The resource you requested could not be found."})"});
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: fake_catalogue_server <address> <port> <ca-file>\n";
    return 2;
  }
  const boost::asio::ip::tcp::endpoint listen(boost::asio::ip::make_address(argv[1]),
                                              static_cast<unsigned short>(std::stoi(argv[2])));
  nalvo::testing::TestCa ca;
  std::ofstream(argv[3]) << ca.cert_pem();
  nalvo::testing::FakeService service(&ca, {.names = {kFirstMirror, kSecondMirror}, .listen = listen});
  serve(service, "/api/home", "home.json");
  serve(service, "/api/search?q=Heat&type=movie&page=1", "search.json");
  serve(service, "/api/discover?type=tv&category=popular&page=2", "discover.json");
  serve(service, "/api/season?id=1399&season=1", "season.json");
  serve(service, "/api/details?id=550&type=movie", "details.json");
  for (const char* path : {"/api/search", "/api/discover", "/api/season", "/api/details"}) {
    not_found_otherwise(service, path);
  }
  std::cout << "ready" << std::endl;
  nalvo::testing::wait_for_stop_signal();
  return 0;
}
