// Where outbound connections may go and how names become addresses: the safe
// resolver, the connect-time address check, the trusted CA set and, for test
// networks only, the port a connection really uses. The shipped program builds
// the production form; only test code has an InjectedNetwork to build the other.
#pragma once

#include "platform/client/client.hpp"
#include "platform/outbound/local_addresses.hpp"
#include "platform/outbound/safe_dns.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::outbound {

namespace client = platform::client;

class OutboundNetwork {
 public:
  // System lookups on `pool`, every address judged by is_public_ip, on
  // resolution and again when each socket opens, where this machine's own
  // addresses (`own`) are refused as well; the system's CA store.
  static OutboundNetwork production(
      DnsCache& cache, LookupPool& pool,
      std::shared_ptr<const LocalAddresses> own = std::make_shared<const LocalAddresses>());
  // The injected network's names, addresses, CA and ports, still through the
  // same resolver, cache and policy code. The fakes listen on loopback, which
  // is itself an address of this machine, so a test names the addresses that
  // play the machine's own; none by default.
  static OutboundNetwork injected(DnsCache& cache, const client::InjectedNetwork& network,
                                  std::shared_ptr<const LocalAddresses> own = nullptr);

  const SafeDnsResolver& resolver() const { return resolver_; }
  // Fills the network part of client options.
  void apply(client::Options& options) const;

 private:
  OutboundNetwork(SafeDnsResolver resolver, client::AddressCheck check, std::string ca_pem,
                  std::function<std::uint16_t(std::string_view, std::uint16_t)> connect_port);

  SafeDnsResolver resolver_;
  client::AddressCheck address_check_;
  std::string ca_pem_;
  std::function<std::uint16_t(std::string_view, std::uint16_t)> connect_port_;
};

}  // namespace platform::outbound
