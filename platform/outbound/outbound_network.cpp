/*
 * Bundles the resolver, address check, CA text and port mapping that client options need, from the
 * real system or from an injected network. Addresses are judged at lookup by the plain check, and
 * again at socket open by one that can also refuse this machine's own. apply() then copies the
 * bundle into the options.
 */
#include "platform/outbound/outbound_network.hpp"

#include <boost/asio/error.hpp>

namespace platform::outbound {
namespace {

// The resolver is taken by value so that it lives in the coroutine frame, independent of the
// closure that started the lookup.
asio::awaitable<std::expected<AddressList, std::error_code>> look_up_with(client::Resolver resolver,
                                                                          std::string host) {
  auto found = co_await resolver(std::move(host));
  if (found) co_return std::move(*found);
  // Only not_found keeps its meaning: client_kind() in the safe resolver maps host_not_found back
  // to it. Other failures, a timeout included, become io_error and reach the client as Errc::io.
  if (found.error().kind == platform::Errc::not_found) {
    co_return std::unexpected(std::error_code(boost::system::error_code(asio::error::host_not_found)));
  }
  co_return std::unexpected(std::make_error_code(std::errc::io_error));
}

// The injected network's resolver as the "system lookup" under the safe
// resolver, so tests exercise the same cache and checks as production.
HostLookup lookup_through(client::Resolver resolver) {
  return [resolver = std::move(resolver)](std::string host) {
    return look_up_with(resolver, std::move(host));
  };
}

// The socket-open check: the network's own judgement, and never one of this
// machine's addresses.
client::AddressCheck refusing_own(client::AddressCheck check, std::shared_ptr<const LocalAddresses> own) {
  if (!own) return check;
  return [check = std::move(check), own = std::move(own)](const asio::ip::address& address) {
    // The plain check runs first, so an address it refuses never causes the interface list to be
    // read.
    return check(address) && !own->contains(address);
  };
}

}  // namespace

OutboundNetwork::OutboundNetwork(SafeDnsResolver resolver, client::AddressCheck check,
                                 std::string ca_pem,
                                 std::function<std::uint16_t(std::string_view, std::uint16_t)> connect_port)
    : resolver_(std::move(resolver)),
      address_check_(std::move(check)),
      ca_pem_(std::move(ca_pem)),
      connect_port_(std::move(connect_port)) {}

OutboundNetwork OutboundNetwork::production(DnsCache& cache, LookupPool& pool,
                                            std::shared_ptr<const LocalAddresses> own) {
  // The resolver gets the plain check, so a name pointing at this machine's public address still
  // resolves and is refused when the socket opens.
  return OutboundNetwork(SafeDnsResolver(cache, pool.lookup(), &is_public_ip),
                         refusing_own(&is_public_ip, std::move(own)), {}, {});
}

OutboundNetwork OutboundNetwork::injected(DnsCache& cache, const client::InjectedNetwork& network,
                                          std::shared_ptr<const LocalAddresses> own) {
  auto check = network.address_check();
  // The check is copied into the resolver and the wrapper, so both judge by the same rule.
  return OutboundNetwork(SafeDnsResolver(cache, lookup_through(network.resolver()), check),
                         refusing_own(check, std::move(own)), network.ca_pem(), network.connect_port());
}

// The options receive copies and may outlive this object, but not the DnsCache, which the resolver
// functions reach through a plain pointer.
void OutboundNetwork::apply(client::Options& options) const {
  options.resolver = resolver_.client_resolver();
  options.known_addresses = resolver_.client_known_addresses();
  options.address_check = address_check_;
  options.ca_pem = ca_pem_;
  options.connect_port = connect_port_;
}

}  // namespace platform::outbound
