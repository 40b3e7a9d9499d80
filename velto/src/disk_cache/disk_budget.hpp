// The disk cache's byte budget, held as entries are written. The sweep only
// passes every half hour or more; between passes a stream of distinct covers
// or segments could fill the disk far past the budget. So the engine keeps a
// running total of the entry files in its cache folders, in order of last
// use, and a write that would pass the budget first evicts the least recently
// used entries; an entry larger than the whole budget is not stored at all.
//
// The total is what this engine knows: the start-up listing, the entries
// written since, less those evicted or swept. A file it does not know of
// (another process's) is left to the sweep, which still counts every file.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velto/src/disk_cache/disk_index.hpp"

namespace velto::segments {

class DiskBudget {
 public:
  // Deletes one entry file (and forgets it wherever else it is known); false
  // when it could not.
  using Evict = std::function<bool(const std::string& path)>;

  DiskBudget(std::uint64_t budget_bytes, Evict evict);

  // Blocking (it deletes files): records the entry of `bytes` about to be
  // put at `path` as the most recently used, after evicting the least
  // recently used entries until it fits. False, with nothing evicted or
  // recorded, when the entry alone is larger than the budget.
  bool admit(const std::string& path, std::uint64_t bytes);
  // The entry at `path` was used: it is the last to be evicted.
  void used(std::string_view path);
  // The file at `path` is gone.
  void forget(std::string_view path);
  // Takes a start-up listing, as less recently used than anything recorded
  // since, oldest first; paths already recorded keep their place.
  void load(std::vector<ListedEntry> listed);

  std::uint64_t total() const;
  std::uint64_t budget() const { return budget_; }

 private:
  struct Entry {
    std::string path;
    std::uint64_t bytes = 0;
  };
  using Order = std::list<Entry>;  // least recently used first

  void drop(Order::iterator entry);

  const std::uint64_t budget_;
  const Evict evict_;
  mutable std::mutex mutex_;
  Order order_;
  // Keys view the paths held in `order_`, whose nodes never move.
  std::unordered_map<std::string_view, Order::iterator> where_;
  std::uint64_t total_ = 0;
};

}  // namespace velto::segments
