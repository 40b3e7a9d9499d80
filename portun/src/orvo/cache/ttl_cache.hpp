// The metadata service's cache: a map bounded by total weight whose entries
// expire a fixed time after they were stored, evicting the least recently
// used entries when the bound is passed; and beside it, the in-flight map of
// per-key asynchronous locks with which concurrent misses on one key are
// serialised, so only one of them calls the outside service.
//
// Values are handed out as copies: nothing outside the cache refers into it.
// An expired entry is removed when a lookup meets it, when eviction picks it,
// or when its key is stored again; until then it is still counted.
//
// Threads: one mutex over the entries, one over the in-flight map, each held
// for one map operation and never across a suspension; the per-key lock is an
// asynchronous mutex held across the caller's upstream work. A key's lock
// leaves the in-flight map as soon as nobody holds or waits for it, whichever
// way its last holder leaves (done, failed, cancelled or abandoned), so keys
// taken from requests can never pile up there.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cache/clock.hpp"
#include "platform/sync/mutex.hpp"
#include "platform/sync/single_flight.hpp"

namespace orvo {

namespace asio = boost::asio;
using platform::cache::Clock;
using platform::cache::Instant;

template <typename V>
struct TtlSettings {
  std::uint64_t max_weight = 0;
  std::function<std::uint64_t(const V&)> weigher;  // none: every entry weighs 1
  std::chrono::nanoseconds ttl{0};
};

template <typename K, typename V, typename Hash = std::hash<K>>
class TtlCache {
 public:
  // A held per-key lock. Destroying it releases the lock and, when nobody else
  // holds or waits for the key's lock, removes it from the in-flight map.
  class InflightLock {
   public:
    InflightLock() = default;
    InflightLock(InflightLock&& other) noexcept
        : cache_(std::exchange(other.cache_, nullptr)),
          key_(std::move(other.key_)),
          handle_(std::move(other.handle_)),
          guard_(std::move(other.guard_)) {}
    InflightLock& operator=(InflightLock&& other) noexcept {
      if (this != &other) {
        release();
        cache_ = std::exchange(other.cache_, nullptr);
        key_ = std::move(other.key_);
        handle_ = std::move(other.handle_);
        guard_ = std::move(other.guard_);
      }
      return *this;
    }
    ~InflightLock() { release(); }

    void release() {
      guard_.unlock();  // hands the lock to the next waiter first
      if (auto* cache = std::exchange(cache_, nullptr)) cache->forget_inflight(*key_, std::move(handle_));
    }

   private:
    friend class TtlCache;
    InflightLock(TtlCache* cache, K key, std::shared_ptr<platform::sync::Mutex> handle,
                 platform::sync::Mutex::Guard guard)
        : cache_(cache), key_(std::move(key)), handle_(std::move(handle)), guard_(std::move(guard)) {}

    TtlCache* cache_ = nullptr;
    std::optional<K> key_;
    std::shared_ptr<platform::sync::Mutex> handle_;
    platform::sync::Mutex::Guard guard_;
  };

  TtlCache(TtlSettings<V> settings, std::shared_ptr<const Clock> clock)
      : settings_(std::move(settings)), clock_(std::move(clock)) {}
  TtlCache(const TtlCache&) = delete;
  TtlCache& operator=(const TtlCache&) = delete;

  // A copy of the live value; refreshes its last use. An expired entry is removed.
  std::optional<V> get(const K& key) {
    const Instant now = clock_->now();
    std::optional<V> expired;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (it->second.expires_at <= now) {
      expired.emplace(erase_locked(it));
      return std::nullopt;
    }
    touch_locked(it->second);
    return it->second.value;
  }

  // Like get, without the copy.
  bool contains(const K& key) {
    const Instant now = clock_->now();
    std::optional<V> expired;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    if (it->second.expires_at <= now) {
      expired.emplace(erase_locked(it));
      return false;
    }
    touch_locked(it->second);
    return true;
  }

  // Stores the value, replacing the key's entry, unless it alone is heavier
  // than the bound (then an entry already stored under the key stays).
  void insert(K key, V value) { insert(std::move(key), std::move(value), settings_.ttl); }

  // The same with a shorter life than the cache's own, for a value that is
  // only worth keeping briefly.
  void insert(K key, V value, std::chrono::nanoseconds ttl) {
    const std::uint64_t weight = std::max<std::uint64_t>(settings_.weigher ? settings_.weigher(value) : 1, 1);
    if (weight > settings_.max_weight) return;
    const Instant now = clock_->now();
    std::vector<V> dropped;  // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) dropped.push_back(erase_locked(it));
    const Instant expires_at = now + std::min(ttl, settings_.ttl);
    auto it = entries_.try_emplace(std::move(key), Entry{std::move(value), weight, expires_at, {}}).first;
    it->second.use = recency_.insert(recency_.end(), &it->first);
    total_weight_ += weight;
    while (total_weight_ > settings_.max_weight && !recency_.empty()) {
      dropped.push_back(erase_locked(entries_.find(*recency_.front())));
    }
  }

  void remove(const K& key) {
    std::optional<V> removed;
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) removed.emplace(erase_locked(it));
  }

  // Entries held, expired ones not yet removed included.
  std::uint64_t entry_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::uint64_t total_weight() const {
    std::lock_guard lock(mutex_);
    return total_weight_;
  }
  // Keys with a lock in the in-flight map (tests and diagnostics).
  std::size_t inflight_keys() const {
    std::lock_guard lock(inflight_mutex_);
    return inflight_.size();
  }

  // Waits, without a time limit of its own, for the key's lock. Fails only
  // when the caller is cancelled; the key's lock is then left as if never asked.
  asio::awaitable<platform::Result<InflightLock>> lock_inflight_key(K key) {
    HandleOwner owner{this, key, share_inflight(key)};
    auto guard = co_await owner.handle->lock();
    if (!guard) co_return std::unexpected(guard.error());
    auto handle = std::move(owner.handle);
    owner.cache = nullptr;
    co_return InflightLock(this, std::move(key), std::move(handle), std::move(*guard));
  }

  // The in-flight protocol around one load: a hit is the answer; on a miss
  // the key's lock is taken and the cache looked at again, then `precheck`
  // may end the call with an error (a failure remembered meanwhile, say), and
  // only then `load` runs: () -> awaitable<std::expected<V, E>>. A value it
  // yields is stored; an error is passed on and not stored. A caller
  // cancelled while it waits gets sync::CancelledError<E>::make().
  template <typename Load, typename Precheck>
  auto get_or_load(K key, Load load, Precheck precheck)
      -> asio::awaitable<typename std::invoke_result_t<Load&>::value_type> {
    using Outcome = typename std::invoke_result_t<Load&>::value_type;
    using E = typename Outcome::error_type;
    if (auto hit = get(key)) co_return Outcome(std::move(*hit));
    auto lock = co_await lock_inflight_key(key);
    if (!lock) co_return std::unexpected(platform::sync::CancelledError<E>::make());
    if (auto hit = get(key)) co_return Outcome(std::move(*hit));
    if (std::optional<E> refused = precheck()) co_return std::unexpected(std::move(*refused));
    Outcome loaded = co_await load();
    if (loaded) insert(key, *loaded);
    co_return loaded;
  }

  template <typename Load>
  auto get_or_load(K key, Load load) -> asio::awaitable<typename std::invoke_result_t<Load&>::value_type> {
    using E = typename std::invoke_result_t<Load&>::value_type::error_type;
    return get_or_load(std::move(key), std::move(load), [] { return std::optional<E>(); });
  }

 private:
  using Recency = std::list<const K*>;  // least recently used first

  struct Entry {
    V value;
    std::uint64_t weight = 0;
    Instant expires_at{};
    typename Recency::iterator use;
  };
  using Map = std::unordered_map<K, Entry, Hash>;

  // A handle to a key's lock taken from the map, given back on every way out.
  struct HandleOwner {
    TtlCache* cache;
    const K& key;
    std::shared_ptr<platform::sync::Mutex> handle;
    ~HandleOwner() {
      if (cache) cache->forget_inflight(key, std::move(handle));
    }
  };

  void touch_locked(Entry& entry) { recency_.splice(recency_.end(), recency_, entry.use); }

  V erase_locked(typename Map::iterator it) {
    total_weight_ -= std::min(total_weight_, it->second.weight);
    recency_.erase(it->second.use);
    V value = std::move(it->second.value);
    entries_.erase(it);
    return value;
  }

  std::shared_ptr<platform::sync::Mutex> share_inflight(const K& key) {
    std::lock_guard lock(inflight_mutex_);
    auto& slot = inflight_[key];
    if (!slot) slot = std::make_shared<platform::sync::Mutex>();
    return slot;
  }

  // Drops a caller's handle; the map's copy goes too when only the map and
  // this caller held one. Copies are made only under the map's mutex, so the
  // count cannot grow behind this check.
  void forget_inflight(const K& key, std::shared_ptr<platform::sync::Mutex> handle) {
    std::lock_guard lock(inflight_mutex_);
    auto it = inflight_.find(key);
    if (it != inflight_.end() && it->second == handle && handle.use_count() <= 2) inflight_.erase(it);
    handle.reset();
  }

  const TtlSettings<V> settings_;
  const std::shared_ptr<const Clock> clock_;

  mutable std::mutex mutex_;
  Map entries_;
  Recency recency_;
  std::uint64_t total_weight_ = 0;

  mutable std::mutex inflight_mutex_;
  std::unordered_map<K, std::shared_ptr<platform::sync::Mutex>, Hash> inflight_;
};

}  // namespace orvo
