#include "velto/src/cover/cover_disk.hpp"

#include <boost/asio/post.hpp>

#include <memory>
#include <optional>

#include "platform/runtime/runtime.hpp"
#include "velto/src/cover/cover_fetch.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/disk_cache/entry_file.hpp"

namespace velto::cover {

namespace asio = boost::asio;

std::string cover_disk_key(std::string_view url_text) {
  std::string key = "assets-v2\n";
  key += url_text;
  return key;
}

CoverProbe probe_cover_file(const std::string& path, std::uint64_t max_age, const segments::SystemClock& clock) {
  CoverProbe probe;
  auto found = segments::probe_disk_entry(path, kCoverMaxBytes, max_age, clock);
  if (!found.entry || !segments::is_storable_response(found.entry->headers)) return probe;
  probe.touch = found.touch;
  auto& entry = *found.entry;
  // One buffer of exactly the stored length; a short read is no entry.
  std::string body(entry.body_length, '\0');
  if (!entry.file.read_exact(body.data(), body.size())) return probe;
  probe.entry = std::make_shared<const CachedReply>(
      CachedReply{entry.status, std::move(entry.headers), std::move(body)});
  return probe;
}

asio::awaitable<std::optional<SharedReply>> lookup_cover_file(segments::DiskCache& cache, std::string url_text,
                                                              std::uint64_t max_age) {
  std::string path = segments::cache_file_path(cache.folder, cover_disk_key(url_text));
  if (!cache.index->may_hold(path)) co_return std::nullopt;
  // Named apart from the co_await (COMPILER_HAZARDS.md, 1).
  auto job = [path, max_age, clock = cache.clock] {
    return std::make_shared<CoverProbe>(probe_cover_file(path, max_age, clock));
  };
  auto probe = co_await platform::runtime::run_blocking(cache.pool, std::move(job));
  if (probe->entry && cache.budget) cache.budget->used(path);
  if (probe->touch) segments::touch_cache_file(cache, std::move(path));
  co_return std::move(probe->entry);
}

bool write_cover_file(const std::string& final_path, const CachedReply& entry, segments::DiskBudget* budget) {
  // Declared before the writer, so that a failure removes the file before it
  // gives the room back.
  std::optional<segments::DiskReservation> room;
  auto writer = segments::CacheFileWriter::open(final_path, entry.headers);
  if (!writer) return false;
  // The whole file is known: its exact size is held before a byte is written.
  if (budget) {
    room = budget->reserve(final_path, writer->size() + entry.body.size());
    if (!room) return false;
  }
  // A failed write or commit drops the writer, which removes its temporary file.
  return writer->write(entry.body) && writer->commit(room ? &*room : nullptr);
}

void persist_cover(segments::DiskCache& cache, SharedReply entry, std::string url_text) {
  auto path = segments::cache_file_path(cache.folder, cover_disk_key(url_text));
  asio::post(cache.pool, [path = std::move(path), entry = std::move(entry), index = cache.index,
                          budget = cache.budget] {
    if (write_cover_file(path, *entry, budget.get())) index->add(path);
  });
}

}  // namespace velto::cover
