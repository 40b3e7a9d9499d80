// The network a test hands to the clients it builds: fake names that resolve
// to the fakes on 127.0.0.1 (any port of such a name reaches its fake), the
// test CA as the only trusted root, and a connect-time check that admits
// loopback. Only test code links this; the shipped program has no way to make
// its clients reach loopback.
#pragma once

#include "platform/client/client.hpp"
#include "testing/fake_service.hpp"
#include "testing/test_ca.hpp"

#include <list>

namespace nalvo::testing {

namespace client = platform::client;

class TestNetwork final : public client::InjectedNetwork {
 public:
  TestNetwork();
  ~TestNetwork() override;

  const TestCa& ca() const { return ca_; }

  // Starts a fake answering for `names` (HTTPS unless options say otherwise).
  FakeService& serve(std::vector<std::string> names, FakeOptions options = {});
  // Makes `name` resolve to `addresses` without any fake behind it (for
  // refusals: a name that resolves to a private address, say).
  void map(std::string name, std::vector<boost::asio::ip::address> addresses);
  // Sends connections for `name` to `port` on 127.0.0.1 (a silent listener, say).
  void route_to_port(std::string name, std::uint16_t port);
  // Makes every lookup of `name` fail as a resolver that does not answer
  // (the system's EAI_AGAIN). A name known nowhere on this network is a name
  // that does not exist (the system's "no such name").
  void leave_unanswered(std::string name);

  // `base` with this network's resolver, address check, port mapping and CA.
  client::Options client_options(client::Options base = {}) const;
  // How often `name` was looked up through this network's resolver.
  std::size_t lookups(std::string_view name) const;

  client::Resolver resolver() const override;
  client::AddressCheck address_check() const override;
  std::string ca_pem() const override { return ca_.cert_pem(); }
  std::function<std::uint16_t(std::string_view, std::uint16_t)> connect_port() const override;
  bool permits_host(std::string_view host) const override;

 private:
  struct Names;
  TestCa ca_;
  std::shared_ptr<Names> names_;
  std::list<FakeService> fakes_;
};

}  // namespace nalvo::testing
