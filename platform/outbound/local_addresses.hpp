// This machine's own interface addresses. A service that listens on the
// machine's public address is as much inside as one on loopback: a hostile
// page or playlist must not make the program connect to it, although the
// address itself is public. The list is read with getifaddrs and read again
// once it is older than the refresh period, so addresses that come and go
// (another network, a VPN) are seen without a restart.
#pragma once

#include "platform/cache/clock.hpp"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::outbound {

using AddressSource = std::function<std::vector<boost::asio::ip::address>()>;

// The addresses of every interface of this machine that has one (getifaddrs);
// empty when they cannot be read.
std::vector<boost::asio::ip::address> system_interface_addresses();

class LocalAddresses {
 public:
  struct Options {
    AddressSource source = system_interface_addresses;
    std::chrono::seconds refresh{30};
    std::shared_ptr<const platform::cache::Clock> clock;  // null: the monotonic clock
  };

  explicit LocalAddresses(Options options);
  LocalAddresses() : LocalAddresses(Options{}) {}

  // Whether `address` is one of them. An IPv4-mapped IPv6 address counts as
  // the IPv4 address it carries, and the zone of an IPv6 address is ignored.
  // May read the list again; safe from any thread.
  bool contains(const boost::asio::ip::address& address) const;

 private:
  using List = std::shared_ptr<const std::vector<boost::asio::ip::address>>;
  List current() const;

  Options options_;
  mutable std::mutex mutex_;
  mutable List list_;
  mutable platform::cache::Instant read_at_{};
};

}  // namespace platform::outbound
