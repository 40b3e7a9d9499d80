// The fake outside service and the test network, seen through the client the
// engine uses.
#include "platform/client/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "testing/test_network.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace nalvo::testing {
namespace {

namespace asio = boost::asio;
namespace client = platform::client;

// Each test gets its own runtime and network, so routes and counts set up in one test do not reach
// another.
class FakeServiceTest : public ::testing::Test {
 protected:
  struct Answer {
    int status = 0;
    client::Headers headers;
    std::string body;
  };

  // Blocks the test thread until the whole reply is read. A failed send gives status 0; a body
  // that fails to read, or passes the 1 MiB limit (1 << 20), keeps the real status but reads
  // "<failed>".
  Answer fetch(client::Request request) {
    auto c = client::Client::create(runtime.executor(), network.client_options());
    EXPECT_TRUE(c);
    // The coroutine reaches `c`, `request` and the lambda's own captures by reference, so all of
    // them must outlive it. The blocking get() below holds this stack frame until the coroutine
    // ends; returning the future instead would leave them dangling.
    auto task = [&]() -> asio::awaitable<Answer> {
      auto response = co_await c->send(std::move(request));
      EXPECT_TRUE(response) << response.error().message;
      if (!response) co_return Answer{};
      auto body = co_await response->body.read_all(1 << 20);
      co_return Answer{response->status, response->headers, body.value_or("<failed>")};
    };
    return asio::co_spawn(asio::make_strand(runtime.io()), task(), asio::use_future).get();
  }
  Answer fetch(std::string url) { return fetch(client::Request{"GET", std::move(url), {}, {}}); }

  platform::runtime::Runtime runtime{2};
  TestNetwork network;
};

TEST_F(FakeServiceTest, RepliesAreUsedInOrderAndTheLastRepeats) {
  auto& fake = network.serve({"api.fake-one.net"});
  // Each then() starts the next reply in the sequence, so four fetches take replies 1, 2, 3 and 3.
  fake.route("GET", "/seq").reply(503).header("Retry-After", "1").then().reply(200, "second").then().reply(200, "last");
  std::vector<std::pair<int, std::string>> seen;
  for (int i = 0; i < 4; ++i) {
    auto a = fetch(fake.url("api.fake-one.net", "/seq"));
    seen.emplace_back(a.status, a.body);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{503, ""}, {200, "second"}, {200, "last"}, {200, "last"}}));
  // Four fetches leave exactly four requests on record, so the client hands the 503 back to its
  // caller and does not retry it itself, even with Retry-After present.
  EXPECT_EQ(fake.count("GET", "/seq"), 4u);
}

TEST_F(FakeServiceTest, HostRoutesWinOverAnyHostRoutes) {
  auto& fake = network.serve({"a.fake-one.net", "b.fake-one.net"});
  fake.route("GET", "/who").reply(200, "anyone");
  // Registered with a capital B and requested in lower case below, so this also checks that host
  // matching ignores case.
  fake.route_for("B.fake-one.net", "GET", "/who").reply(200, "b only");
  struct Case {
    std::string host;
    std::string path;
    int status;
    std::string body;
  };
  // The third case shows that the query takes no part in route matching: "/who?x=1" still finds
  // "/who". The fourth shows that an unmatched path gets a 404 whose body names the method and
  // path.
  const std::vector<Case> cases = {
      {"a.fake-one.net", "/who", 200, "anyone"},
      {"b.fake-one.net", "/who", 200, "b only"},
      {"b.fake-one.net", "/who?x=1", 200, "b only"},
      {"a.fake-one.net", "/nothing", 404, "no route for GET /nothing"},
  };
  for (const auto& c : cases) {
    auto a = fetch(fake.url(c.host, c.path));
    EXPECT_EQ(a.status, c.status) << c.host << c.path;
    EXPECT_EQ(a.body, c.body) << c.host << c.path;
  }
  auto journal = fake.journal();
  // The request that got the 404 is journalled too, hence four entries for four cases. This must
  // be an ASSERT, since the loop below indexes the journal by case.
  ASSERT_EQ(journal.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(journal[i].host, cases[i].host);
    EXPECT_EQ(journal[i].sni, cases[i].host);
  }
}

TEST_F(FakeServiceTest, HandlersAnswerFromTheRequest) {
  auto& fake = network.serve({"echo.fake-one.net"});
  // The handler looks up "x-tag" although the client sends "X-Tag", so header lookup must ignore
  // case; the body then becomes "payload|t1".
  fake.route("POST", "/echo").handle([](const Recorded& r) {
    return Reply{.status = 200, .headers = {{"X-Method", r.method}}, .body = r.body + "|" + r.header("x-tag").value_or("")};
  });
  auto a = fetch(client::Request{"POST", fake.url("echo.fake-one.net", "/echo"), {{"X-Tag", "t1"}}, "payload"});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "payload|t1");
  EXPECT_EQ(a.headers.get("x-method"), "POST");
}

TEST_F(FakeServiceTest, ChunkedAndConnectionDelimitedBodiesArriveWhole) {
  auto& fake = network.serve({"frames.fake-one.net"});
  // 70,000 is not a multiple of 9,000: seven full pieces leave 7,000 bytes, so the last piece is a
  // short one.
  fake.route("GET", "/chunked").reply(200).generated(70'000).chunked().trickle(9'000, std::chrono::milliseconds(0));
  fake.route("GET", "/close").reply(200, std::string(5'000, 'z')).until_close();
  auto chunked = fetch(fake.url("frames.fake-one.net", "/chunked"));
  ASSERT_EQ(chunked.body.size(), 70'000u);
  // Samples 71 positions, from 0 to 69,790, to catch lost or reordered bytes that the size check
  // alone would miss.
  for (std::size_t i = 0; i < chunked.body.size(); i += 997) EXPECT_EQ(chunked.body[i], pattern_byte(i));
  EXPECT_EQ(chunked.headers.get("transfer-encoding"), "chunked");
  EXPECT_EQ(fetch(fake.url("frames.fake-one.net", "/close")).body, std::string(5'000, 'z'));
}

TEST_F(FakeServiceTest, TheTestNetworkResolvesOnlyItsOwnNames) {
  auto& fake = network.serve({"api.fake-one.net"});
  // This name resolves, yet address_check refuses its address further down: resolving a name and
  // being allowed to connect to it are separate decisions.
  network.map("private.fake-one.net", {asio::ip::make_address("10.1.2.3")});
  auto resolve = [&](std::string host) {
    return asio::co_spawn(runtime.io(), network.resolver()(host), asio::use_future).get();
  };
  auto served = resolve("API.fake-one.net");
  ASSERT_TRUE(served);
  EXPECT_EQ(*served, std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")});
  EXPECT_EQ(resolve("private.fake-one.net").value(), std::vector<asio::ip::address>{asio::ip::make_address("10.1.2.3")});
  EXPECT_EQ(resolve("127.0.0.1").value(), std::vector<asio::ip::address>{asio::ip::make_address("127.0.0.1")});
  EXPECT_FALSE(resolve("example.com"));
  // The one lookup was made as "API.fake-one.net", so lookups are counted under the name without
  // regard to case.
  EXPECT_EQ(network.lookups("api.fake-one.net"), 1u);

  EXPECT_TRUE(network.permits_host("api.fake-one.net"));
  EXPECT_FALSE(network.permits_host("example.com"));
  // Whatever port is asked for, a served host leads to the fake's own port, while the port of an
  // unknown host passes through unchanged.
  EXPECT_EQ(network.connect_port()("api.fake-one.net", 443), fake.port());
  EXPECT_EQ(network.connect_port()("api.fake-one.net", 8080), fake.port());
  EXPECT_EQ(network.connect_port()("example.com", 443), 443);
  EXPECT_TRUE(network.address_check()(asio::ip::make_address("127.0.0.1")));
  EXPECT_TRUE(network.address_check()(asio::ip::make_address("::1")));
  EXPECT_FALSE(network.address_check()(asio::ip::make_address("10.1.2.3")));
  EXPECT_FALSE(network.address_check()(asio::ip::make_address("8.8.8.8")));
}

}  // namespace
}  // namespace nalvo::testing
