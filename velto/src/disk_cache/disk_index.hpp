// Which entry files a cache folder holds, as far as this engine knows: the
// names a listing found at start-up, plus those written since, less those
// the sweep deleted. A request for a segment nobody fetched yet can then skip
// the disk lookup, a round trip to the blocking pool, on every cold miss.
//
// Only "certainly absent" is acted on, and only once the listing is in.
// Both ways of being wrong are harmless: a name held for a file that is gone
// costs a lookup that finds nothing, and a name missing for a file that is
// there (another process wrote it, or a rename raced a deletion) costs a
// download that stores the entry again. Neither can serve a wrong byte.
//
// Names are kept as the first 64 bits of their hash, so the index stays a
// few bytes per entry; two entries sharing them only cost a lookup.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace velto::segments {

class DiskIndex {
 public:
  // False only when the listing is in and `path`'s entry is not held. A path
  // that is no entry name is always "may hold": the lookup decides.
  bool may_hold(std::string_view path) const;
  void add(std::string_view path);
  void remove(std::string_view path);
  // Takes the start-up listing's names (see `list_entry_files`); names added
  // before it stay.
  void load(const std::vector<std::uint64_t>& found);
  bool loaded() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::uint64_t> ids_;
  bool loaded_ = false;
};

// The id of the entry a path or file name names: the first 16 hex digits of
// a final entry name ("<32 hex>.bin"), none for anything else (a temporary
// file included, which no lookup ever reads).
std::optional<std::uint64_t> entry_id(std::string_view path);

// An entry file as a folder listing found it.
struct ListedEntry {
  std::string path;
  std::uint64_t bytes = 0;
  std::chrono::system_clock::time_point modified;
};

// Blocking: the regular entry files directly in `folder`; links and
// everything else are left out, as the lookup and the sweep leave them. None
// when the folder could not be listed to the end: an index without a whole
// listing never says "absent".
std::optional<std::vector<ListedEntry>> list_entry_files(const std::string& folder);

// The ids of the listed entries, for `DiskIndex::load`.
std::vector<std::uint64_t> entry_ids(const std::vector<ListedEntry>& listed);

}  // namespace velto::segments
