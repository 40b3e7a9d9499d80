// One shard of a Cache: a hash map of entries plus a CLOCK ring over them.
//
// Eviction policy: CLOCK (second chance), an approximation of least-recently-used.
// A read only sets the entry's `referenced` flag (an atomic store under the shard's
// shared lock), so lookups never need the exclusive lock; the eviction hand clears
// flags as it passes and evicts the first entry found unreferenced. Expired entries
// met by the hand go first, without a second chance.
//
// Not synchronised: the owning Cache holds the shard's lock around every call.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cache/clock.hpp"

namespace platform::cache::detail {

template <typename V>
struct Entry {
  Entry(V v, std::uint32_t w, Instant now, std::uint64_t s)
      : value(std::move(v)), weight(w), stored(now), last_read(now.time_since_epoch().count()), seq(s) {}

  V value;
  std::uint32_t weight;
  Instant stored;                           // for the time to live
  mutable std::atomic<Instant::rep> last_read;  // for the time to idle (reads update it)
  std::uint64_t seq;                        // insertion order, for invalidate_if
  // Set by reads. A new entry starts unreferenced, so entries read since they were
  // stored outlive entries that never were.
  mutable std::atomic<bool> referenced{false};
  std::size_t ring_pos = 0;

  Instant last_read_at() const {
    return Instant(Instant::duration(last_read.load(std::memory_order_relaxed)));
  }
  // Reads avoid writing the shared cache line when the flag is already set.
  void mark_referenced() const {
    if (!referenced.load(std::memory_order_relaxed)) referenced.store(true, std::memory_order_relaxed);
  }
};

// A key stored with its hash, so the hash of a text key is computed once per
// operation (it also picks the shard) and never again on rehash.
template <typename K>
struct StoredKey {
  K key;
  std::size_t hash;
};

// What a lookup passes to the map: the caller's key and its hash, without a copy.
template <typename K>
struct Probe {
  const K& key;
  std::size_t hash;
};

template <typename K>
struct StoredHash {
  using is_transparent = void;
  std::size_t operator()(const StoredKey<K>& k) const noexcept { return k.hash; }
  std::size_t operator()(const Probe<K>& p) const noexcept { return p.hash; }
};

template <typename K, typename Eq>
struct StoredEq {
  using is_transparent = void;
  bool operator()(const StoredKey<K>& a, const StoredKey<K>& b) const {
    return a.hash == b.hash && Eq{}(a.key, b.key);
  }
  bool operator()(const Probe<K>& p, const StoredKey<K>& s) const { return p.hash == s.hash && Eq{}(p.key, s.key); }
  bool operator()(const StoredKey<K>& s, const Probe<K>& p) const { return p.hash == s.hash && Eq{}(s.key, p.key); }
};

// Aligned to a cache line so that readers of neighbouring shards do not slow each
// other down through their locks.
template <typename K, typename V, typename Hash, typename Eq>
class alignas(64) Shard {
 public:
  using Map = std::unordered_map<StoredKey<K>, Entry<V>, StoredHash<K>, StoredEq<K, Eq>>;
  using Node = typename Map::value_type;

  mutable std::shared_mutex mutex;

  Node* find(const Probe<K>& probe) {
    auto it = map_.find(probe);
    return it == map_.end() ? nullptr : &*it;
  }
  const Node* find(const Probe<K>& probe) const {
    auto it = map_.find(probe);
    return it == map_.end() ? nullptr : &*it;
  }

  // Adds a new entry; the key must be absent.
  Node& add(K&& key, std::size_t hash, V&& value, std::uint32_t weight, Instant now, std::uint64_t seq) {
    auto [it, inserted] = map_.try_emplace(StoredKey<K>{std::move(key), hash}, std::move(value), weight, now, seq);
    (void)inserted;
    it->second.ring_pos = ring_.size();
    ring_.push_back(&*it);
    return *it;
  }

  // Removes `node` and returns its value.
  V erase(Node* node) {
    std::size_t pos = node->second.ring_pos;
    Node* last = ring_.back();
    ring_[pos] = last;
    last->second.ring_pos = pos;
    ring_.pop_back();
    if (hand_ >= ring_.size()) hand_ = 0;
    V value = std::move(node->second.value);
    map_.erase(map_.find(node->first));
    ++writes_since_sweep_;
    return value;
  }

  // The next entry the CLOCK hand would evict, skipping `protect`; expired entries
  // (per `is_expired`) are chosen at once. Null when only `protect` is left.
  template <typename IsExpired>
  Node* victim(const Node* protect, IsExpired&& is_expired) {
    std::size_t n = ring_.size();
    for (std::size_t step = 0; step < 2 * n + 1 && !ring_.empty(); ++step) {
      if (hand_ >= ring_.size()) hand_ = 0;
      Node* node = ring_[hand_];
      if (node != protect) {
        if (is_expired(node->second)) return node;
        if (!node->second.referenced.exchange(false, std::memory_order_relaxed)) return node;
      }
      ++hand_;
    }
    return nullptr;
  }

  // Every entry, for sweeps; the vector is a copy so the caller may erase while walking it.
  std::vector<Node*> nodes() const { return ring_; }
  std::size_t size() const { return ring_.size(); }

  // Takes every entry out at once (the caller destroys them outside the lock).
  Map take_all() {
    ring_.clear();
    hand_ = 0;
    writes_since_sweep_ = 0;
    return std::exchange(map_, Map{});
  }

  // Counts writes so housekeeping can run in proportion to the shard's activity.
  bool sweep_due() {
    ++writes_since_sweep_;
    std::size_t threshold = ring_.size() / 2 < 64 ? 64 : ring_.size() / 2;
    if (writes_since_sweep_ < threshold) return false;
    writes_since_sweep_ = 0;
    return true;
  }

  // Gives memory back after many removals.
  void shrink() {
    if (ring_.capacity() > 2 * ring_.size() + 16) ring_.shrink_to_fit();
    if (map_.bucket_count() > 4 * map_.size() + 16) map_.rehash(0);
  }

 private:
  Map map_;
  std::vector<Node*> ring_;
  std::size_t hand_ = 0;
  std::size_t writes_since_sweep_ = 0;
};

}  // namespace platform::cache::detail
