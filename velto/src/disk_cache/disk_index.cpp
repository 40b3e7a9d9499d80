/*
 * Reduces entry file names to 64-bit ids and answers from a locked set of them whether a disk
 * lookup is worth making. Listing a folder and taking its ids happen outside the lock; `load` then
 * merges them in one step. A doubtful case, such as an odd path or a listing not yet in, comes out
 * as "may hold".
 */
#include "velto/src/disk_cache/disk_index.hpp"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>

#include "velto/src/disk_cache/entry_file.hpp"

namespace velto::segments {
namespace {

namespace fs = std::filesystem;

// "<32 hex>.bin": a temporary file's name is longer.
constexpr std::size_t kEntryNameLength = 36;

std::chrono::system_clock::time_point modified_at(const struct ::stat& info) {
  using namespace std::chrono;
  return system_clock::time_point{
      duration_cast<system_clock::duration>(seconds{info.st_mtim.tv_sec} + nanoseconds{info.st_mtim.tv_nsec})};
}

}  // namespace

std::optional<std::uint64_t> entry_id(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() != kEntryNameLength || !is_cache_file_name(name)) return std::nullopt;
  std::uint64_t id = 0;
  // Sixteen hex digits fill 64 bits exactly, so the value cannot overflow; a name beginning
  // "00000000000000ff" gives 255. Parsing that stops before the sixteenth digit is refused.
  const auto [end, error] = std::from_chars(name.data(), name.data() + 16, id, 16);
  if (error != std::errc() || end != name.data() + 16) return std::nullopt;
  return id;
}

bool DiskIndex::may_hold(std::string_view path) const {
  const auto id = entry_id(path);
  if (!id) return true;
  std::lock_guard lock(mutex_);
  return !loaded_ || ids_.contains(*id);
}

void DiskIndex::add(std::string_view path) {
  const auto id = entry_id(path);
  if (!id) return;
  std::lock_guard lock(mutex_);
  ids_.insert(*id);
}

void DiskIndex::remove(std::string_view path) {
  const auto id = entry_id(path);
  if (!id) return;
  std::lock_guard lock(mutex_);
  ids_.erase(*id);
}

// Merges rather than replaces, as entries may be added while the folder is still being listed. The
// flag is set under the same lock, so no reader sees it without the ids.
void DiskIndex::load(const std::vector<std::uint64_t>& found) {
  std::lock_guard lock(mutex_);
  ids_.insert(found.begin(), found.end());
  loaded_ = true;
}

bool DiskIndex::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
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
  // An error ends the loop early, so a partial listing is dropped: were it loaded, `may_hold`
  // would deny files that are there.
  if (ec) return std::nullopt;
  return found;
}

std::vector<std::uint64_t> entry_ids(const std::vector<ListedEntry>& listed) {
  std::vector<std::uint64_t> ids;
  ids.reserve(listed.size());
  for (const auto& entry : listed) {
    if (auto id = entry_id(entry.path)) ids.push_back(*id);
  }
  return ids;
}

}  // namespace velto::segments
