#include "velto/src/segments/disk_index.hpp"

#include <charconv>
#include <filesystem>

#include "velto/src/segments/entry_file.hpp"

namespace velto::segments {
namespace {

namespace fs = std::filesystem;

// "<32 hex>.bin": a temporary file's name is longer.
constexpr std::size_t kEntryNameLength = 36;

}  // namespace

std::optional<std::uint64_t> entry_id(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.size() != kEntryNameLength || !is_cache_file_name(name)) return std::nullopt;
  std::uint64_t id = 0;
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

void DiskIndex::load(const std::vector<std::uint64_t>& found) {
  std::lock_guard lock(mutex_);
  ids_.insert(found.begin(), found.end());
  loaded_ = true;
}

bool DiskIndex::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

std::optional<std::vector<std::uint64_t>> list_entry_ids(const std::string& folder) {
  std::vector<std::uint64_t> ids;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto id = entry_id(it->path().filename().string());
    // symlink_status: a link is seen as a link and never followed.
    std::error_code status_error;
    if (id && fs::is_regular_file(it->symlink_status(status_error)) && !status_error) ids.push_back(*id);
  }
  if (ec) return std::nullopt;
  return ids;
}

}  // namespace velto::segments
