#include "velto/src/disk_cache/disk_budget.hpp"

#include <algorithm>
#include <utility>

namespace velto::segments {

DiskBudget::DiskBudget(std::uint64_t budget_bytes, Evict evict)
    : budget_(budget_bytes), evict_(std::move(evict)) {}

void DiskBudget::drop(Order::iterator entry) {
  total_ -= std::min(total_, entry->bytes);
  where_.erase(entry->path);
  order_.erase(entry);
}

bool DiskBudget::admit(const std::string& path, std::uint64_t bytes) {
  std::vector<std::string> evicted;
  {
    std::lock_guard lock(mutex_);
    if (bytes > budget_) return false;
    // The entry replaces the file it is written over.
    if (auto found = where_.find(path); found != where_.end()) drop(found->second);
    while (total_ > budget_ - bytes && !order_.empty()) {
      auto& oldest = order_.front();
      where_.erase(oldest.path);  // before the path it views moves away
      total_ -= std::min(total_, oldest.bytes);
      evicted.push_back(std::move(oldest.path));
      order_.pop_front();
    }
    order_.push_back({path, bytes});
    where_.emplace(order_.back().path, std::prev(order_.end()));
    total_ += bytes;
  }
  // Deleted outside the lock: other writers and lookups need not wait for the
  // file system. A reader holding one of these files open keeps reading it.
  for (const auto& victim : evicted) evict_(victim);
  return true;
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
  return total_;
}

}  // namespace velto::segments
