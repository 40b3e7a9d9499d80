#include "platform/outbound/safe_dns.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <optional>

namespace platform::outbound {
namespace {

using LookupOutcome = std::expected<AddressList, std::error_code>;

std::error_code netdb(asio::error::netdb_errors value) {
  return boost::system::error_code(value);
}

std::error_code getaddrinfo_error(int code) {
  namespace e = asio::error;
  switch (code) {
    case EAI_NONAME: return netdb(e::host_not_found);
    case EAI_AGAIN: return netdb(e::host_not_found_try_again);
    case EAI_FAIL: return netdb(e::no_recovery);
#ifdef EAI_NODATA
    case EAI_NODATA: return netdb(e::no_data);
#endif
    case EAI_MEMORY: return std::make_error_code(std::errc::not_enough_memory);
    case EAI_SYSTEM: return std::error_code(errno, std::generic_category());
    // Not an answer about the name (a bad flag, family or service): a failure.
    default: return netdb(e::no_recovery);
  }
}

// The blocking system call, port 0, one entry per address (stream sockets).
LookupOutcome system_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (code != 0) return std::unexpected(getaddrinfo_error(code));
  AddressList addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &in->sin_addr, 4);
      addresses.emplace_back(asio::ip::address_v4(bytes));
    } else if (a->ai_family == AF_INET6) {
      auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &in6->sin6_addr, 16);
      addresses.emplace_back(asio::ip::address_v6(bytes, in6->sin6_scope_id));
    }
  }
  ::freeaddrinfo(found);
  return addresses;
}

// One lookup handed to the pool. Whoever takes the handler first, the pool
// with the answer or the caller's cancellation, completes it; the other finds
// nothing to do.
struct PendingLookup {
  std::mutex mutex;
  std::optional<asio::any_completion_handler<void(LookupOutcome)>> handler;
  asio::any_io_executor caller;

  void complete(LookupOutcome outcome) {
    std::optional<asio::any_completion_handler<void(LookupOutcome)>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(handler);
    }
    if (!taken) return;
    // The awaiting coroutine's own executor, captured when the lookup began.
    asio::post(caller, [h = std::move(*taken), outcome = std::move(outcome)]() mutable {
      std::move(h)(std::move(outcome));
    });
  }
};

// Not a coroutine: everything the lookup needs travels in the initiation's
// arguments, never in a frame that ends when a cancelled caller leaves.
asio::awaitable<LookupOutcome> lookup_on(std::shared_ptr<asio::thread_pool> pool, std::string host) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(LookupOutcome)>(
      [](auto handler, std::shared_ptr<asio::thread_pool> pool, std::string host) {
        auto pending = std::make_shared<PendingLookup>();
        // The awaiting coroutine's executor, where its answer must arrive.
        pending->caller = asio::get_associated_executor(handler);
        pending->handler.emplace(std::move(handler));
        // The slot of the wrapped handler: wrapping takes over the original
        // slot, so a cancellation handler installed before would be replaced.
        auto slot = asio::get_associated_cancellation_slot(*pending->handler);
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<PendingLookup>(pending)](asio::cancellation_type) {
            if (auto p = weak.lock()) {
              p->complete(std::unexpected(std::make_error_code(std::errc::operation_canceled)));
            }
          });
        }
        asio::post(*pool, [pending, host = std::move(host)] { pending->complete(system_lookup(host)); });
      },
      asio::use_awaitable, std::move(pool), std::move(host));
}

IoError io_error(std::error_code kind, std::string_view message) {
  return IoError{kind, std::string(message)};
}

// The resolver's failure in the client's terms. The system's "no such name"
// (and "no address of that family") and an empty answer are answers: the
// name does not exist. A reserved name or a non-public address is refused
// by policy. Either stays so when asked again, where a resolver that did
// not answer (EAI_AGAIN), failed or ran out of time may answer next time.
platform::Errc client_kind(std::error_code code) {
  if (code == std::errc::operation_canceled) return platform::Errc::cancelled;
  if (code == std::errc::timed_out) return platform::Errc::timeout;
  if (code == std::errc::no_such_file_or_directory) return platform::Errc::not_found;
  if (code == std::errc::permission_denied) return platform::Errc::refused;
  if (code == netdb(asio::error::host_not_found) || code == netdb(asio::error::no_data)) {
    return platform::Errc::not_found;
  }
  return platform::Errc::io;
}

}  // namespace

DnsCache::Options dns_cache_options(std::shared_ptr<const platform::cache::Clock> clock) {
  DnsCache::Options options;
  options.max_entries = 4096;
  options.ttl = std::chrono::seconds(30);
  options.clock = std::move(clock);
  return options;
}

LookupPool::LookupPool(std::size_t threads)
    : pool_(std::make_shared<asio::thread_pool>(threads)) {}

LookupPool::~LookupPool() {
  pool_->stop();
  pool_->join();
}

HostLookup LookupPool::lookup() {
  return [pool = pool_](std::string host) { return lookup_on(pool, std::move(host)); };
}

std::optional<asio::ip::tcp::endpoint> ResolvedAddrs::next() {
  if (next_ >= end_) return std::nullopt;
  return asio::ip::tcp::endpoint((*list_)[next_++], 0);
}

asio::awaitable<std::expected<SharedAddresses, IoError>> lookup_public_addrs(
    std::string host, const HostLookup& lookup, const AddressJudge& judge) {
  LookupOutcome found = co_await lookup(std::move(host));
  if (!found) co_return std::unexpected(io_error(found.error(), kLookupFailed));
  if (found->empty()) {
    co_return std::unexpected(
        io_error(std::make_error_code(std::errc::no_such_file_or_directory), kNoAddresses));
  }
  for (const auto& address : *found) {
    if (!judge(address)) {
      co_return std::unexpected(
          io_error(std::make_error_code(std::errc::permission_denied), kNonPublicAddress));
    }
  }
  co_return std::make_shared<const AddressList>(std::move(*found));
}

asio::awaitable<std::expected<ResolvedAddrs, IoError>> resolve_safe_dns(
    std::string host, DnsCache& cache, const HostLookup& lookup, const AddressJudge& judge) {
  if (auto reserved = check_reserved_hostname(host)) co_return std::unexpected(std::move(*reserved));
  auto found = co_await cache.try_get_with(
      host, [&]() { return lookup_public_addrs(host, lookup, judge); });
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return ResolvedAddrs(std::move(*found));
}

SafeDnsResolver::SafeDnsResolver(DnsCache& cache, HostLookup lookup, AddressJudge judge)
    : cache_(&cache), lookup_(std::move(lookup)), judge_(std::move(judge)) {}

asio::awaitable<std::expected<ResolvedAddrs, IoError>> SafeDnsResolver::resolve(
    std::string host) const {
  return resolve_safe_dns(std::move(host), *cache_, lookup_, judge_);
}

namespace {

// Takes the resolver by value: the frame must not point into the closure
// that started it.
asio::awaitable<platform::Result<std::vector<asio::ip::address>>> resolve_for_client(
    SafeDnsResolver resolver, std::string host) {
  auto resolved = co_await resolver.resolve(std::move(host));
  if (!resolved) {
    co_return platform::fail(client_kind(resolved.error().kind), std::move(resolved.error().message));
  }
  co_return *resolved->list();
}

}  // namespace

platform::client::Resolver SafeDnsResolver::client_resolver() const {
  return [resolver = *this](std::string host) { return resolve_for_client(resolver, std::move(host)); };
}

platform::client::KnownAddresses SafeDnsResolver::client_known_addresses() const {
  return [cache = cache_](const std::string& host) -> std::optional<std::vector<asio::ip::address>> {
    if (check_reserved_hostname(host)) return std::nullopt;  // resolve gives the refusal
    auto hit = cache->get(host);
    if (!hit) return std::nullopt;
    return **hit;
  };
}

}  // namespace platform::outbound
