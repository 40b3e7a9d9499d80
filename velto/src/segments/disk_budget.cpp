#include "velto/src/segments/disk_budget.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "velto/src/segments/disk_index.hpp"

namespace velto::segments {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

SystemTime modified_at(const struct ::stat& info) {
  return SystemTime{duration_cast<SystemTime::duration>(seconds{info.st_mtim.tv_sec} + nanoseconds{info.st_mtim.tv_nsec})};
}

}  // namespace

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

std::optional<std::vector<ListedEntry>> list_entry_files(const std::string& folder) {
  std::vector<ListedEntry> found;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (!entry_id(it->path().filename().string())) continue;
    struct stat info {};
    // lstat: a link is seen as a link and never followed.
    if (::lstat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    found.push_back({it->path().string(), static_cast<std::uint64_t>(info.st_size), modified_at(info)});
  }
  if (ec) return std::nullopt;
  return found;
}

}  // namespace velto::segments
