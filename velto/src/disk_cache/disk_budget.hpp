// The disk cache's byte budget, held at every moment. The sweep only passes
// every half hour or more; between passes a stream of distinct covers or
// segments could fill the disk far past the budget. So the engine keeps a
// running total of the entry files in its cache folders, in order of last
// use, and of the room held by the files being written: a writer reserves
// the most its file can grow to (the entry's announced length, or the
// per-entry cap) before its temporary file takes a byte, evicting the least
// recently used entries to make room, and gives back what it did not use
// when the entry takes its name. What cannot be reserved is not stored.
//
// The total is what this engine knows: the start-up listing, the entries
// written since, less those evicted or swept. A file it does not know of
// (another process's) is left to the sweep, which still counts every file.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velto/src/disk_cache/disk_index.hpp"

namespace velto::segments {

class DiskBudget;

// Room held in a budget for one entry file while it is written: its
// temporary file may grow to `bytes()`. Dropped unsettled (the write failed
// or was abandoned), the room is given back whole. The budget outlives its
// reservations.
class DiskReservation {
 public:
  DiskReservation(DiskReservation&& other) noexcept;
  DiskReservation& operator=(DiskReservation&& other) noexcept;
  DiskReservation(const DiskReservation&) = delete;
  DiskReservation& operator=(const DiskReservation&) = delete;
  ~DiskReservation();

  std::uint64_t bytes() const { return bytes_; }
  const std::string& path() const { return path_; }
  // The file of `file_bytes` has taken the reserved path: it becomes the
  // most recently used entry there (replacing the one it was written over)
  // and the rest of the room is given back. Called after the rename, so the
  // file is covered by the reservation until it is counted as an entry.
  void settle(std::uint64_t file_bytes);

 private:
  friend class DiskBudget;
  DiskReservation(DiskBudget& budget, std::string path, std::uint64_t bytes);
  void release();

  DiskBudget* budget_;  // null once settled, released or moved from
  std::string path_;
  std::uint64_t bytes_ = 0;
};

class DiskBudget {
 public:
  // Deletes one entry file (and forgets it wherever else it is known); false
  // when it could not.
  using Evict = std::function<bool(const std::string& path)>;

  DiskBudget(std::uint64_t budget_bytes, Evict evict);

  // Blocking (it deletes files): holds `bytes` for the entry about to be
  // written at `path`, after evicting the least recently used entries until
  // the entries, every reservation and it fit the budget together. None,
  // with nothing evicted, when it cannot fit even with every entry gone:
  // larger than the budget less the room other writers hold.
  std::optional<DiskReservation> reserve(std::string path, std::uint64_t bytes);
  // The entry at `path` was used: it is the last to be evicted.
  void used(std::string_view path);
  // The file at `path` is gone.
  void forget(std::string_view path);
  // Takes a start-up listing, as less recently used than anything recorded
  // since, oldest first; paths already recorded keep their place.
  void load(std::vector<ListedEntry> listed);

  // Bytes of the entries known to be on disk (those being evicted included
  // until their files are gone).
  std::uint64_t total() const;
  // Bytes held for files being written.
  std::uint64_t reserved() const;
  std::uint64_t budget() const { return budget_; }

 private:
  friend class DiskReservation;
  struct Entry {
    std::string path;
    std::uint64_t bytes = 0;
  };
  using Order = std::list<Entry>;  // least recently used first

  void drop(Order::iterator entry);
  // Under the lock: takes least recently used entries off the books until
  // `wanted` more bytes fit; their files stay counted until deleted.
  std::vector<Entry> take_victims(std::uint64_t wanted);
  // Outside the lock: deletes the victims' files, then stops counting them.
  void delete_victims(std::vector<Entry> victims);
  std::uint64_t held() const { return total_ + reserved_ + deleting_; }
  void settle(const std::string& path, std::uint64_t reserved, std::uint64_t file_bytes);
  void release(std::uint64_t reserved);

  const std::uint64_t budget_;
  const Evict evict_;
  mutable std::mutex mutex_;
  Order order_;
  // Keys view the paths held in `order_`, whose nodes never move.
  std::unordered_map<std::string_view, Order::iterator> where_;
  std::uint64_t total_ = 0;     // entries on the books
  std::uint64_t reserved_ = 0;  // room held by writers
  std::uint64_t deleting_ = 0;  // evicted entries whose files are not deleted yet
};

}  // namespace velto::segments
