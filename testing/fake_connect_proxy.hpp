// An HTTP proxy on 127.0.0.1 that opens tunnels (CONNECT host:port) to the
// fakes of a TestNetwork and records every target asked for. The proxy, not
// the client, finds where a name lives, as a real proxy would: a client that
// sends its requests through it needs no address of the target itself.
//
//   FakeConnectProxy proxy(network);
//   options.proxy = ProxySettings{.https = proxy.url()};
//   ... proxy.targets() == {"api.fake-jikan.net:443"}
//
// Anything but CONNECT is answered 405; a target the network does not know,
// 502. Bytes are relayed both ways until either side closes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_network.hpp"

namespace nalvo::testing {

class FakeConnectProxy {
 public:
  explicit FakeConnectProxy(const TestNetwork& network);
  ~FakeConnectProxy();
  FakeConnectProxy(const FakeConnectProxy&) = delete;
  FakeConnectProxy& operator=(const FakeConnectProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>", as a proxy variable would name it.
  std::string url() const;
  // The "host:port" of every CONNECT received, in order.
  std::vector<std::string> targets() const;

 struct State;

 private:
  std::unique_ptr<State> state_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace nalvo::testing
