// The name resolver of every outbound client (the stream engine's and the
// metadata service's). The clients never resolve a name themselves: every
// host they connect to, redirect targets included, comes here. Reserved names
// are refused before any lookup, and a name is accepted only when every
// address it resolves to is public — one private address fails the whole
// name, so a hostile name cannot mix a public address in to slip a private
// one past. Answers are cached for 30 seconds in a DnsCache its owner keeps,
// and concurrent resolutions of one name share one lookup.
#pragma once

#include "platform/cache/cache.hpp"
#include "platform/client/client.hpp"
#include "platform/outbound/target_policy.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace platform::sync {
template <typename E>
struct CancelledError;
// A resolution abandoned by its caller, in the resolver's error form.
template <>
struct CancelledError<platform::Error<std::error_code>> {
  static platform::Error<std::error_code> make() {
    return {std::make_error_code(std::errc::operation_canceled), "lookup cancelled"};
  }
};
}  // namespace platform::sync

namespace platform::outbound {

namespace asio = boost::asio;

inline constexpr std::string_view kLookupFailed = "host lookup failed... /ᐠ - ˕ -マ";
inline constexpr std::string_view kNoAddresses = "host has no addresses... /ᐠ - ˕ -マ";
inline constexpr std::string_view kNonPublicAddress =
    "host resolves to a non-public address... /ᐠ - ˕ -マ";

// The addresses of one successful lookup, in the order returned, duplicates
// kept. Shared, never modified.
using AddressList = std::vector<asio::ip::address>;
using SharedAddresses = std::shared_ptr<const AddressList>;

// Keyed by the host text exactly as the client hands it over: "Example.com"
// and "example.com." are separate entries.
using DnsCache = platform::cache::Cache<std::string, SharedAddresses>;
// 4096 names, each kept 30 seconds from when it was stored.
DnsCache::Options dns_cache_options(std::shared_ptr<const platform::cache::Clock> clock = nullptr);

// The system's host lookup of a name (port 0): its addresses or its own error.
using HostLookup =
    std::function<asio::awaitable<std::expected<AddressList, std::error_code>>(std::string host)>;

// Which addresses a name may resolve to. The shipped program judges with
// is_public_ip; only tests pass another judge, to reach their loopback fakes.
using AddressJudge = std::function<bool(const asio::ip::address&)>;

// A few threads for getaddrinfo, so one name that takes the system resolver
// its full timeout does not hold up the lookups of every other name. Answers
// are posted to the callers' executors: destroy the pool before the
// execution context its callers run on.
class LookupPool {
 public:
  explicit LookupPool(std::size_t threads = 4);
  ~LookupPool();
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;

  // A lookup on this pool. The caller resumes on its own executor; a caller
  // that is cancelled resumes at once with operation_canceled while the
  // system call finishes in the background.
  HostLookup lookup();
  asio::thread_pool::executor_type executor() const { return pool_->get_executor(); }

 private:
  std::shared_ptr<asio::thread_pool> pool_;
};

// A cursor over a shared address list, each address with port 0.
class ResolvedAddrs {
 public:
  ResolvedAddrs() = default;  // yields nothing
  explicit ResolvedAddrs(SharedAddresses list)
      : list_(std::move(list)), next_(0), end_(list_ ? list_->size() : 0) {}

  std::optional<asio::ip::tcp::endpoint> next();
  std::size_t remaining() const { return end_ - next_; }
  // Moves the cursor n positions on (at most to the end) without copying.
  void skip(std::size_t n) { next_ += std::min(n, remaining()); }
  const SharedAddresses& list() const { return list_; }

 private:
  SharedAddresses list_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

// The loader of the DnsCache for one name: looks it up and keeps the answer
// only when it has addresses and the judge accepts every one of them.
asio::awaitable<std::expected<SharedAddresses, IoError>> lookup_public_addrs(
    std::string host, const HostLookup& lookup, const AddressJudge& judge);

class SafeDnsResolver {
 public:
  SafeDnsResolver(DnsCache& cache, HostLookup lookup, AddressJudge judge = &is_public_ip);

  asio::awaitable<std::expected<ResolvedAddrs, IoError>> resolve(std::string host) const;

  // The same resolution in the form the HTTP client takes.
  platform::client::Resolver client_resolver() const;
  // The addresses resolve would give at once from the cache, in the form the
  // HTTP client takes; nothing for a name that would need a lookup or that
  // resolve refuses.
  platform::client::KnownAddresses client_known_addresses() const;

 private:
  DnsCache* cache_;
  HostLookup lookup_;
  AddressJudge judge_;
};

// The body of SafeDnsResolver::resolve.
asio::awaitable<std::expected<ResolvedAddrs, IoError>> resolve_safe_dns(
    std::string host, DnsCache& cache, const HostLookup& lookup, const AddressJudge& judge);

}  // namespace platform::outbound
