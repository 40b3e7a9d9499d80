// Shared set-up of the client tests: a runtime, a test network with one HTTPS
// fake, and a way to run a coroutine to its end on a strand.
#pragma once

#include "platform/client/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "testing/test_network.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace platform::client::test {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using nalvo::testing::FakeService;
using nalvo::testing::TestNetwork;

// Both names are served by the same fake, so a test can cross from one origin to another and still
// read everything from one journal.
inline constexpr const char* kApi = "api.fake-movy.net";
inline constexpr const char* kCdn = "cdn.fake-movy.net";

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() : fake(network.serve({kApi, kCdn})) {}

  // Blocks the calling thread until the task ends and rethrows what it threw. Each call gets a
  // strand of its own. It belongs on the test thread, since it would hold up a runtime thread.
  template <typename T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(runtime.io()), std::move(task), asio::use_future).get();
  }

  Client make_client(Options base = {}) {
    // The test network completes the given options, among them the resolver, so that the made-up
    // names can be found.
    auto client = Client::create(runtime.executor(), network.client_options(std::move(base)));
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
  }

  // Sends and reads the whole body.
  struct Full {
    int status = 0;
    Headers headers;
    std::string body;
    std::optional<std::uint64_t> exact_size;
    std::string url;
    HttpVersion version{};
  };
  // Copies the head before the body is read. An error from send() and one from reading the body
  // come back alike, so a caller tells them apart by kind.
  Result<Full> fetch(const Client& client, Request request, std::size_t limit = 64 << 20) {
    return run([&]() -> asio::awaitable<Result<Full>> {
      auto response = co_await client.send(std::move(request));
      if (!response) co_return std::unexpected(response.error());
      Full full{response->status, response->headers, {}, response->body.exact_size(), response->url, response->version};
      auto body = co_await response->body.read_all(limit);
      if (!body) co_return std::unexpected(body.error());
      full.body = std::move(*body);
      co_return full;
    }());
  }

  // Runs on the awaiting coroutine's executor and can be cancelled, which lets it lose a race.
  static asio::awaitable<void> sleep(std::chrono::milliseconds d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
  }

  // The order of these members matters: fake is obtained from network, and destruction runs
  // backwards, so the runtime outlives the network.
  runtime::Runtime runtime{2};
  TestNetwork network;
  FakeService& fake;
};

inline Request get(std::string url) { return Request{"GET", std::move(url), {}, {}}; }

}  // namespace platform::client::test
