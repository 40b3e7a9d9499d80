/*
 * Answers whether an address belongs to this machine by searching a cached list of interface
 * addresses. Lists are replaced, not edited, so a caller can search the one it holds without the
 * lock. Stored and queried addresses both go through canonical(), without which equal addresses in
 * different forms would not match.
 */
#include "platform/outbound/local_addresses.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace platform::outbound {
namespace {

namespace ip = boost::asio::ip;

// One form per address: mapped IPv4 as IPv4, IPv6 without its zone.
ip::address canonical(const ip::address& address) {
  if (address.is_v4()) return address;
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, v6);
  // Rebuilding from the bytes leaves the scope id at zero, so fe80::1%2 equals fe80::1.
  return ip::address_v6(v6.to_bytes());
}

std::optional<ip::address> address_of(const sockaddr* a) {
  // getifaddrs lists interfaces without an address too, with a null ifa_addr.
  if (a == nullptr) return std::nullopt;
  if (a->sa_family == AF_INET) {
    ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, 4);
    return ip::address_v4(bytes);
  }
  if (a->sa_family == AF_INET6) {
    ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, 16);
    return ip::address_v6(bytes);
  }
  return std::nullopt;
}

}  // namespace

std::vector<ip::address> system_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<ip::address> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (auto address = address_of(entry->ifa_addr)) addresses.push_back(*address);
  }
  ::freeifaddrs(list);
  return addresses;
}

LocalAddresses::LocalAddresses(Options options) : options_(std::move(options)) {
  if (!options_.clock) options_.clock = platform::cache::steady_clock();
}

LocalAddresses::List LocalAddresses::current() const {
  const auto now = options_.clock->now();
  {
    std::lock_guard lock(mutex_);
    // A null list_ forces the first read. With a refresh of 30 s, a list 29 s old is reused and
    // one 30 s old is read again.
    if (list_ && now - read_at_ < options_.refresh) return list_;
  }
  // Read outside the lock: a socket check on another thread keeps the list
  // it has meanwhile instead of waiting for the system.
  auto read = options_.source ? options_.source() : std::vector<ip::address>{};
  for (auto& address : read) address = canonical(address);
  auto fresh = std::make_shared<const std::vector<ip::address>>(std::move(read));
  // Two threads may both have read; the last to lock leaves its list, and each returns its own.
  // Age counts from before the read began.
  std::lock_guard lock(mutex_);
  list_ = fresh;
  read_at_ = now;
  return fresh;
}

bool LocalAddresses::contains(const ip::address& address) const {
  const auto list = current();
  return std::ranges::find(*list, canonical(address)) != list->end();
}

}  // namespace platform::outbound
