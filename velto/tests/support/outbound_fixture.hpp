// The engine's clients on a test network: fake services on loopback under
// public-looking names, reached through the same resolver, cache and policy
// code as in the program.
#pragma once

#include "platform/runtime/runtime.hpp"
#include "testing/test_network.hpp"
#include "velto/src/upstream/clients.hpp"

#include <boost/asio/ip/tcp.hpp>

namespace outbound_test {

namespace up = velto::upstream;
namespace client = platform::client;
namespace asio = boost::asio;

struct Outbound {
  nalvo::testing::TestNetwork network;
  platform::runtime::Runtime runtime{2};
  platform::outbound::DnsCache cache{platform::outbound::dns_cache_options()};
  platform::outbound::OutboundNetwork outbound =
      platform::outbound::OutboundNetwork::injected(cache, network);
  client::Client media = *up::media_client({runtime.executor()}, 120, 8, outbound);
  client::Client api = *up::api_client(runtime.executor(), 120, outbound);

  template <typename T>
  T run(asio::awaitable<T> task) {
    return runtime.block_on(std::move(task));
  }

  client::Result<client::Response> get(const client::Client& c, std::string url,
                                       client::Headers headers = {}) {
    client::Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return run(c.send(std::move(request)));
  }

  // A loopback port with nothing listening: connections are refused.
  static std::uint16_t closed_port() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  }
};

}  // namespace outbound_test
