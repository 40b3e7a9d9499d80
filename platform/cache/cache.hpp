// The concurrent cache behind every cache of the engine.
//
// A map from keys to values, safe to use from any thread and any coroutine:
// - bounded by entry count or by total weight (the weigher runs once, when an entry
//   is stored, and its result, saturated to 32 bits, stays the entry's weight);
// - entries expire a time to live after they were stored and/or a time to idle
//   after they were last read or stored; an expired entry is never returned;
// - single-flight loading (get_with / try_get_with): concurrent callers for one
//   missing key share one loader run; a failed load is handed to every waiter and
//   not stored; a cancelled loader hands the load to a waiter;
// - removal by key, by key and value predicate, of everything, or by predicate over
//   the entries stored before the call; and a maintenance run.
//
// Values come back as copies: store small values or shared handles.
//
// Layout: the keys are spread over shards, each with its own shared_mutex (lookups
// take it shared; writes exclusively). No lock is ever held across a suspension,
// and no two shard locks are held at once. Entry count and weight are counted
// globally, so a heavy entry may live in any shard as long as the whole cache is
// within its bound. Eviction is CLOCK (second chance, see shard.hpp), starting in
// the shard that grew and moving on to the others while the bound is exceeded.
// Housekeeping (removing expired entries) runs in each shard in proportion to its
// writes, and fully in run_pending_tasks().
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/cache/clock.hpp"
#include "platform/cache/shard.hpp"
#include "platform/cache/weight.hpp"
#include "platform/sync/mutex.hpp"
#include "platform/sync/single_flight.hpp"

namespace platform::cache {

namespace asio = boost::asio;

template <typename K, typename V>
struct CacheOptions {
  // The bound: at most one of the two; neither means unbounded.
  std::optional<std::uint64_t> max_entries;
  std::optional<std::uint64_t> max_weight;
  // Weight of an entry, saturated to 2^32 - 1. Without one, every entry weighs 1.
  std::function<std::uint64_t(const K&, const V&)> weigher;
  std::optional<std::chrono::nanoseconds> ttl;  // time to live
  std::optional<std::chrono::nanoseconds> tti;  // time to idle
  std::size_t shards = 0;                       // 0: chosen from the processor count
  std::shared_ptr<const Clock> clock;           // null: the coarse monotonic clock
};

template <typename K, typename V, typename Hash = std::hash<K>, typename Eq = std::equal_to<K>>
class Cache {
  using ShardT = detail::Shard<K, V, Hash, Eq>;
  using Node = typename ShardT::Node;
  using EntryT = detail::Entry<V>;

 public:
  using Options = CacheOptions<K, V>;

  explicit Cache(Options options)
      : max_entries_(options.max_entries),
        max_weight_(options.max_weight),
        weigher_(std::move(options.weigher)),
        ttl_(options.ttl),
        tti_(options.tti),
        clock_(options.clock ? std::move(options.clock) : coarse_steady_clock()),
        shards_(shards_for(options.shards)),
        shard_mask_(shards_.size() - 1) {}

  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // A copy of the live value; counts as a read for the time to idle.
  std::optional<V> get(const K& key) const {
    ProbeT probe{key, hash_(key)};
    auto& shard = shard_by_hash(probe.hash);
    std::shared_lock lock(shard.mutex);
    const Node* node = shard.find(probe);
    if (!node) return std::nullopt;
    const EntryT& entry = node->second;
    if (has_expiry()) {
      Instant now = clock_->now();
      if (expired(entry, now)) return std::nullopt;
      if (tti_) {
        // Many readers of one hot entry mostly see the same coarse instant: skip
        // the store then, so they do not fight over the entry's cache line.
        auto ticks = now.time_since_epoch().count();
        if (entry.last_read.load(std::memory_order_relaxed) < ticks) {
          entry.last_read.store(ticks, std::memory_order_relaxed);
        }
      }
    }
    entry.mark_referenced();
    return entry.value;
  }

  // Whether a live entry exists; not a read (the idle time keeps running).
  bool contains(const K& key) const {
    ProbeT probe{key, hash_(key)};
    auto& shard = shard_by_hash(probe.hash);
    std::shared_lock lock(shard.mutex);
    const Node* node = shard.find(probe);
    return node && !(has_expiry() && expired(node->second, clock_->now()));
  }

  // Stores `value`, replacing any entry of `key`.
  void insert(K key, V value) { store(std::move(key), std::move(value), /*only_if_absent=*/false); }

  // Stores `value` only when `key` has no live entry; returns whether it stored.
  bool insert_if_absent(K key, V value) {
    return store(std::move(key), std::move(value), /*only_if_absent=*/true);
  }

  // Removes the entry of `key`; returns its value when it was live.
  std::optional<V> remove(const K& key) {
    ProbeT probe{key, hash_(key)};
    auto& shard = shard_by_hash(probe.hash);
    std::optional<V> removed;
    {
      std::unique_lock lock(shard.mutex);
      Node* node = shard.find(probe);
      if (!node) return std::nullopt;
      bool live = !(has_expiry() && expired(node->second, clock_->now()));
      V value = erase_locked(shard, node);
      if (live) removed.emplace(std::move(value));
    }
    return removed;
  }

  // Removes the entry of `key` when it is live and `pred(value)` holds.
  template <typename Pred>
  bool remove_if(const K& key, Pred pred) {
    ProbeT probe{key, hash_(key)};
    auto& shard = shard_by_hash(probe.hash);
    std::optional<V> removed;  // destroyed after the lock is released
    std::unique_lock lock(shard.mutex);
    Node* node = shard.find(probe);
    if (!node || (has_expiry() && expired(node->second, clock_->now()))) return false;
    if (!pred(std::as_const(node->second.value))) return false;
    removed.emplace(erase_locked(shard, node));
    lock.unlock();
    return true;
  }

  // Empties the cache. Loads running now store their values afterwards as usual.
  void invalidate_all() {
    for (auto& shard : shards_) {
      typename ShardT::Map taken;
      {
        std::unique_lock lock(shard.mutex);
        for (Node* node : shard.nodes()) account_removal(node->second);
        taken = shard.take_all();
      }
    }
  }

  // Removes every entry stored before this call for which `pred(key, value)` holds;
  // entries stored while it runs are spared. `pred` runs under a shard lock: keep it
  // a pure, quick function. Returns the number removed.
  template <typename Pred>
  std::size_t invalidate_if(Pred pred) {
    std::uint64_t cutoff = seq_.load(std::memory_order_acquire);
    std::size_t count = 0;
    for (auto& shard : shards_) {
      std::vector<V> removed;
      std::unique_lock lock(shard.mutex);
      for (Node* node : shard.nodes()) {
        if (node->second.seq <= cutoff && pred(std::as_const(node->first.key), std::as_const(node->second.value))) {
          removed.push_back(erase_locked(shard, node));
        }
      }
      lock.unlock();
      count += removed.size();
    }
    return count;
  }

  // The value of `key`, loading it once for all concurrent callers when missing.
  // `loader`: () -> asio::awaitable<V>. Fails only with Errc::cancelled.
  template <typename Loader>
  asio::awaitable<Result<V>> get_with(K key, Loader loader) {
    if (auto hit = get(key)) co_return std::move(*hit);
    bool loaded = false;
    co_return co_await plain_flights_.run(
        key,
        [&]() -> asio::awaitable<V> {
          // A run that ended just before this one registered has stored its value.
          if (auto hit = get(key)) co_return std::move(*hit);
          loaded = true;
          co_return co_await loader();
        },
        [&](const V& value) {
          if (loaded) insert(key, value);
        });
  }

  // As get_with, with a loader yielding std::expected<V, E>: an error reaches every
  // caller waiting for that load and is not stored; the next call loads again.
  // A caller's own cancellation is reported as sync::CancelledError<E>::make().
  template <typename Loader>
  auto try_get_with(K key, Loader loader)
      -> asio::awaitable<typename std::invoke_result_t<Loader&>::value_type> {
    using Outcome = typename std::invoke_result_t<Loader&>::value_type;
    using E = typename Outcome::error_type;
    if (auto hit = get(key)) co_return std::move(*hit);
    bool loaded = false;
    co_return co_await fallible_flights<E>().run(
        key,
        [&]() -> asio::awaitable<Outcome> {
          if (auto hit = get(key)) co_return Outcome(std::move(*hit));
          loaded = true;
          co_return co_await loader();
        },
        [&](const V& value) {
          if (loaded) insert(key, value);
        });
  }

  // Applies the pending housekeeping: removes expired entries, evicts down to the
  // bound and gives spare memory back. A run started while another one is going
  // waits for it, then runs itself.
  asio::awaitable<void> run_pending_tasks() {
    auto guard = co_await maintenance_.lock();
    if (!guard) co_return;
    maintain();
  }

  // The shard that holds `key` (tests and diagnostics).
  std::size_t shard_of(const K& key) const { return shard_index(shard_for(key)); }
  std::size_t shard_count() const { return shards_.size(); }

  // Entries and total weight held, counting expired entries not yet removed.
  std::uint64_t entry_count() const { return entries_.load(std::memory_order_relaxed); }
  std::uint64_t weighted_size() const { return weight_.load(std::memory_order_relaxed); }

 private:
  static std::size_t shards_for(std::size_t asked) {
    std::size_t n = asked;
    if (n == 0) n = std::clamp<std::size_t>(4 * std::max(1u, std::thread::hardware_concurrency()), 4, 64);
    return std::bit_ceil(n);
  }

  using ProbeT = detail::Probe<K>;

  // Picks the shard by the high bits of the mixed hash; the map inside uses the low bits.
  ShardT& shard_by_hash(std::size_t hash) const {
    std::uint64_t h = static_cast<std::uint64_t>(hash) * 0x9E3779B97F4A7C15ull;
    return shards_[(h >> 40) & shard_mask_];
  }
  ShardT& shard_for(const K& key) const { return shard_by_hash(hash_(key)); }
  std::size_t shard_index(const ShardT& shard) const { return &shard - shards_.data(); }

  bool has_expiry() const { return ttl_.has_value() || tti_.has_value(); }

  bool expired(const EntryT& e, Instant now) const {
    if (ttl_ && now - e.stored >= *ttl_) return true;
    if (tti_ && now - e.last_read_at() >= *tti_) return true;
    return false;
  }

  std::uint32_t weigh(const K& key, const V& value) const {
    return weigher_ ? saturate_u32(weigher_(key, value)) : 1;
  }

  bool over_bound() const {
    if (max_entries_ && entries_.load(std::memory_order_relaxed) > *max_entries_) return true;
    if (max_weight_ && weight_.load(std::memory_order_relaxed) > *max_weight_) return true;
    return false;
  }

  // An entry that could never fit: storing it would only evict everything else.
  bool fits(std::uint32_t weight) const {
    if (max_entries_ && *max_entries_ == 0) return false;
    return !max_weight_ || weight <= *max_weight_;
  }

  void account_removal(const EntryT& e) {
    entries_.fetch_sub(1, std::memory_order_relaxed);
    weight_.fetch_sub(e.weight, std::memory_order_relaxed);
  }

  V erase_locked(ShardT& shard, Node* node) {
    account_removal(node->second);
    return shard.erase(node);
  }

  bool store(K key, V value, bool only_if_absent) {
    std::uint32_t weight = weigh(key, value);
    std::size_t hash = hash_(key);
    auto& shard = shard_by_hash(hash);
    std::vector<V> dropped;  // destroyed after the lock is released
    {
      std::unique_lock lock(shard.mutex);
      Instant now = clock_->now();
      if (shard.sweep_due()) sweep_expired_locked(shard, now, dropped);
      Node* existing = shard.find(ProbeT{key, hash});
      if (existing) {
        if (only_if_absent && !(has_expiry() && expired(existing->second, now))) return false;
        dropped.push_back(erase_locked(shard, existing));
      }
      if (!fits(weight)) return false;
      std::uint64_t seq = seq_.fetch_add(1, std::memory_order_acq_rel) + 1;
      Node& node = shard.add(std::move(key), hash, std::move(value), weight, now, seq);
      entries_.fetch_add(1, std::memory_order_relaxed);
      weight_.fetch_add(weight, std::memory_order_relaxed);
      evict_locked(shard, &node, now, dropped);
    }
    if (over_bound()) evict_elsewhere(shard_index(shard));
    return true;
  }

  void sweep_expired_locked(ShardT& shard, Instant now, std::vector<V>& dropped) {
    if (!has_expiry()) return;
    for (Node* node : shard.nodes()) {
      if (expired(node->second, now)) dropped.push_back(erase_locked(shard, node));
    }
  }

  void evict_locked(ShardT& shard, const Node* protect, Instant now, std::vector<V>& dropped) {
    auto is_expired = [&](const EntryT& e) { return has_expiry() && expired(e, now); };
    while (over_bound()) {
      Node* victim = shard.victim(protect, is_expired);
      if (!victim) return;
      dropped.push_back(erase_locked(shard, victim));
    }
  }

  void evict_elsewhere(std::size_t start) {
    for (std::size_t i = 1; i <= shards_.size() && over_bound(); ++i) {
      auto& shard = shards_[(start + i) & shard_mask_];
      std::vector<V> dropped;
      std::unique_lock lock(shard.mutex);
      evict_locked(shard, nullptr, clock_->now(), dropped);
    }
  }

  void maintain() {
    for (auto& shard : shards_) {
      std::vector<V> dropped;
      std::unique_lock lock(shard.mutex);
      Instant now = clock_->now();
      sweep_expired_locked(shard, now, dropped);
      evict_locked(shard, nullptr, now, dropped);
      shard.shrink();
    }
    if (over_bound()) evict_elsewhere(0);
  }

  template <typename E>
  sync::FallibleSingleFlight<K, V, E, Hash, Eq>& fallible_flights() {
    std::lock_guard lock(flights_mutex_);
    auto& slot = fallible_flights_[std::type_index(typeid(E))];
    if (!slot) slot = std::make_shared<sync::FallibleSingleFlight<K, V, E, Hash, Eq>>();
    return *static_cast<sync::FallibleSingleFlight<K, V, E, Hash, Eq>*>(slot.get());
  }

  const std::optional<std::uint64_t> max_entries_;
  const std::optional<std::uint64_t> max_weight_;
  const std::function<std::uint64_t(const K&, const V&)> weigher_;
  const std::optional<std::chrono::nanoseconds> ttl_;
  const std::optional<std::chrono::nanoseconds> tti_;
  const std::shared_ptr<const Clock> clock_;
  const Hash hash_{};

  mutable std::vector<ShardT> shards_;  // the shards synchronise themselves
  const std::size_t shard_mask_;
  std::atomic<std::uint64_t> entries_{0};
  std::atomic<std::uint64_t> weight_{0};
  std::atomic<std::uint64_t> seq_{0};

  sync::SingleFlight<K, V, Hash, Eq> plain_flights_;
  std::mutex flights_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> fallible_flights_;
  sync::Mutex maintenance_;
};

}  // namespace platform::cache
