#include "velto/src/disk_cache/disk_budget.hpp"

#include <algorithm>
#include <utility>

namespace velto::segments {

// --- the reservation ---------------------------------------------------------

DiskReservation::DiskReservation(DiskBudget& budget, std::string path, std::uint64_t bytes)
    : budget_(&budget), path_(std::move(path)), bytes_(bytes) {}

DiskReservation::DiskReservation(DiskReservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), path_(std::move(other.path_)), bytes_(other.bytes_) {}

DiskReservation& DiskReservation::operator=(DiskReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    path_ = std::move(other.path_);
    bytes_ = other.bytes_;
  }
  return *this;
}

DiskReservation::~DiskReservation() { release(); }

void DiskReservation::release() {
  if (auto* budget = std::exchange(budget_, nullptr)) budget->release(bytes_);
}

void DiskReservation::settle(std::uint64_t file_bytes) {
  if (auto* budget = std::exchange(budget_, nullptr)) budget->settle(path_, bytes_, file_bytes);
}

// --- the budget --------------------------------------------------------------

DiskBudget::DiskBudget(std::uint64_t budget_bytes, Evict evict)
    : budget_(budget_bytes), evict_(std::move(evict)) {}

void DiskBudget::drop(Order::iterator entry) {
  total_ -= std::min(total_, entry->bytes);
  where_.erase(entry->path);
  order_.erase(entry);
}

std::vector<DiskBudget::Entry> DiskBudget::take_victims(std::uint64_t wanted) {
  std::vector<Entry> victims;
  // The victims taken here are deleted before the caller goes on, so they
  // leave the room it needs; those other callers are deleting do not yet.
  std::uint64_t taken = 0;
  while (held() - taken > budget_ - std::min(budget_, wanted) && !order_.empty()) {
    auto& oldest = order_.front();
    where_.erase(oldest.path);  // before the path it views moves away
    total_ -= std::min(total_, oldest.bytes);
    deleting_ += oldest.bytes;
    taken += oldest.bytes;
    victims.push_back(std::move(oldest));
    order_.pop_front();
  }
  return victims;
}

void DiskBudget::delete_victims(std::vector<Entry> victims) {
  // Deleted outside the lock: other writers and lookups need not wait for
  // the file system. Until its file is gone a victim still counts, so no
  // other writer is given its room early. A reader holding one of these
  // files open keeps reading it. A file that cannot be deleted is left to
  // the sweep, which counts every file.
  for (auto& victim : victims) {
    evict_(victim.path);
    std::lock_guard lock(mutex_);
    deleting_ -= std::min(deleting_, victim.bytes);
  }
}

std::optional<DiskReservation> DiskBudget::reserve(std::string path, std::uint64_t bytes) {
  std::vector<Entry> victims;
  {
    std::lock_guard lock(mutex_);
    // Entries can be evicted; the room other writers hold and files on
    // their way out cannot. Refused before anything is evicted for nothing.
    const std::uint64_t fixed = reserved_ + deleting_;
    if (fixed > budget_ || bytes > budget_ - fixed) return std::nullopt;
    victims = take_victims(bytes);
    reserved_ += bytes;
  }
  delete_victims(std::move(victims));
  return DiskReservation(*this, std::move(path), bytes);
}

void DiskBudget::settle(const std::string& path, std::uint64_t reserved, std::uint64_t file_bytes) {
  std::vector<Entry> victims;
  {
    std::lock_guard lock(mutex_);
    reserved_ -= std::min(reserved_, reserved);
    // The entry replaced the file it was written over.
    if (auto found = where_.find(path); found != where_.end()) drop(found->second);
    order_.push_back({path, file_bytes});
    where_.emplace(order_.back().path, std::prev(order_.end()));
    total_ += file_bytes;
    // Only a file larger than its room (the writers refuse those before the
    // rename) can pass the budget here; the oldest entries make up for it.
    victims = take_victims(0);
  }
  delete_victims(std::move(victims));
}

void DiskBudget::release(std::uint64_t reserved) {
  std::lock_guard lock(mutex_);
  reserved_ -= std::min(reserved_, reserved);
}

void DiskBudget::used(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (auto found = where_.find(path); found != where_.end()) {
    order_.splice(order_.end(), order_, found->second);
  }
}

void DiskBudget::forget(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (auto found = where_.find(path); found != where_.end()) drop(found->second);
}

void DiskBudget::load(std::vector<ListedEntry> listed) {
  std::ranges::sort(listed, [](const ListedEntry& a, const ListedEntry& b) {
    return a.modified != b.modified ? a.modified < b.modified : a.path < b.path;
  });
  std::lock_guard lock(mutex_);
  auto front = order_.begin();
  for (auto& entry : listed) {
    if (where_.contains(entry.path)) continue;
    auto placed = order_.insert(front, Entry{std::move(entry.path), entry.bytes});
    where_.emplace(placed->path, placed);
    total_ += entry.bytes;
  }
}

std::uint64_t DiskBudget::total() const {
  std::lock_guard lock(mutex_);
  return total_ + deleting_;
}

std::uint64_t DiskBudget::reserved() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

}  // namespace velto::segments
