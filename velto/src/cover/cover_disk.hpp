// Covers on disk: one entry file per cover in the cover folder, in the media
// cache's entry format, found by the same checks as a media entry and written
// by a detached job after each fresh fetch.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velto/src/segments/cached_reply.hpp"
#include "velto/src/disk_cache/disk_lookup.hpp"

namespace velto::cover {

// The entry key of a cover: "assets-v2", a line feed, then the address text.
// Files already on users' disks are named after it, so it never changes.
std::string cover_disk_key(std::string_view url_text);

// The cover stored for `url_text`, read whole into memory, when its file is
// intact (its stored length is its body's), within the cover limit, used
// within `max_age` seconds, and fresh and storable by its own headers. A file
// that is refreshed by the lookup has its modification time renewed.
// Whatever is wrong with a file, the answer is none and the file stays.
boost::asio::awaitable<std::optional<SharedReply>> lookup_cover_file(segments::DiskCache& cache,
                                                                     std::string url_text, std::uint64_t max_age);

// The blocking core of the lookup: the entry and whether its file wants its
// modification time refreshed.
struct CoverProbe {
  std::optional<SharedReply> entry;
  bool touch = false;
};
CoverProbe probe_cover_file(const std::string& path, std::uint64_t max_age, const segments::SystemClock& clock);

// Writes `entry` under `url_text` from the cache's pool, detached: once the
// cache's budget has made room for the whole file, the entry header and the
// body go to a temporary file that is renamed into place. Every failure and
// refusal is silent and leaves no temporary file.
void persist_cover(segments::DiskCache& cache, SharedReply entry, std::string url_text);

// The blocking write itself; true when the file reached its final name.
// With a budget, nothing is written unless its room could be reserved.
bool write_cover_file(const std::string& final_path, const CachedReply& entry,
                      segments::DiskBudget* budget = nullptr);

}  // namespace velto::cover
