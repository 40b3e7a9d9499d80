/*
 * Serves lookups from entry files and keeps the files in use young. A lookup asks the index before
 * it goes to the pool, where the file is opened and checked; back in the coroutine, a hit is
 * recorded in the budget, and a file old enough gets its modification time refreshed by a detached
 * task. The pool jobs hold copies or shared pointers, but the coroutines hold the `DiskCache` by
 * reference, so it must outlive them.
 */
#include "velto/src/disk_cache/disk_lookup.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/runtime/runtime.hpp"

namespace velto::segments {
namespace {

namespace asio = boost::asio;
using namespace std::chrono;

// Room for the header block beside the body limit.
constexpr std::uint64_t kHeaderAllowance = 65'536;

// Stops at the maximum: with a size limit near the top of the range, a wrapped sum would turn
// nearly every file away.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Either value missing counts as stale, and so does an age equal to the lifetime: 60 s old with a
// lifetime of 60 s is no longer fresh.
bool is_fresh(const HeaderMap& headers, SystemTime now) {
  auto lifetime = freshness_lifetime(headers);
  auto age = current_age(headers, now);
  return lifetime && age && *age < CacheAge{*lifetime, 0};
}

// The stored length must be exactly the body on disk: a file cut short by a
// crash never passes for a whole entry.
bool length_matches(HeaderMap& headers, std::uint64_t body_length) {
  auto stored = headers.get("content-length");
  if (!stored) {
    headers.add("content-length", std::to_string(body_length));
    return true;
  }
  if (!is_readable_value(*stored)) return false;
  auto value = parse_unsigned_decimal(*stored);
  return value && *value == body_length;
}

}  // namespace

SystemTime modification_time(const struct ::stat& info) {
  return SystemTime{duration_cast<SystemTime::duration>(seconds{info.st_mtim.tv_sec} +
                                                        nanoseconds{info.st_mtim.tv_nsec})};
}

DiskProbe probe_disk_entry(const std::string& path, std::uint64_t size_limit, std::uint64_t max_age,
                           const SystemClock& clock) {
  DiskProbe probe;
  // O_NOFOLLOW: a link planted in place of an entry is never read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return probe;
  BufferedFile file(fd);
  struct stat info {};
  // Checked on the open descriptor, so the size and time belong to the file that is read, even if
  // a rename replaces the path meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return probe;
  const auto file_length = static_cast<std::uint64_t>(info.st_size);
  const SystemTime now = clock();
  const SystemTime modified = modification_time(info);
  // A time in the future would make the age negative, and huge once cast to unsigned.
  if (modified > now) return probe;
  const auto file_age = static_cast<std::uint64_t>(duration_cast<seconds>(now - modified).count());
  if (file_length > saturating_sum(size_limit, kHeaderAllowance)) return probe;
  if (file_age > max_age) return probe;

  auto header = read_entry_header(file);
  if (!header || !header->headers.get("date")) return probe;
  if (!is_fresh(header->headers, clock())) return probe;
  // Reached only by a fresh entry: a stale one is not refreshed and goes on ageing towards the
  // sweep.
  probe.touch = file_age >= kTouchAfterSeconds;

  auto header_length = file.position();
  if (!header_length || file_length < *header_length) return probe;
  const std::uint64_t body_length = file_length - *header_length;
  // The earlier size check let the header allowance through, so the body is now held to the limit
  // itself: with a limit of 1,000,000, a file of 1,060,000 bytes with a 400-byte header gets this
  // far and is refused.
  if (body_length > size_limit || !length_matches(header->headers, body_length)) return probe;
  probe.entry = DiskCacheEntry{std::move(header->headers), std::move(file), *header_length, body_length,
                               header->status};
  return probe;
}

asio::awaitable<std::optional<DiskCacheEntry>> lookup_disk_entry(DiskCache& cache, std::string key,
                                                                 std::uint64_t size_limit,
                                                                 std::uint64_t max_age) {
  std::string path = cache_file_path(cache.folder, key);
  if (!cache.index->may_hold(path)) co_return std::nullopt;
  // Named apart from the co_await (COMPILER_HAZARDS.md, 1).
  auto job = [path, size_limit, max_age, clock = cache.clock] {
    return std::make_shared<DiskProbe>(probe_disk_entry(path, size_limit, max_age, clock));
  };
  auto probe = co_await platform::runtime::run_blocking(cache.pool, std::move(job));
  if (probe->entry && cache.budget) cache.budget->used(path);
  if (probe->touch) touch_cache_file(cache, std::move(path));
  co_return std::move(probe->entry);
}

void load_disk_index(DiskCache& cache) {
  asio::post(cache.pool, [index = cache.index, budget = cache.budget, folder = cache.folder] {
    auto found = list_entry_files(folder);
    if (!found) return;
    // The ids are taken before the listing is moved into the budget. A failed listing loads
    // neither, and the index goes on sending lookups to the disk.
    index->load(entry_ids(*found));
    if (budget) budget->load(std::move(*found));
  });
}

void touch_cache_file(DiskCache& cache, std::string path) {
  if (cache.budget) cache.budget->used(path);
  if (cache.recent_touches.contains(path)) return;
  asio::co_spawn(cache.pool.get_executor(), refresh_file_mtime(cache, std::move(path)), asio::detached);
}

asio::awaitable<void> refresh_file_mtime(DiskCache& cache, std::string path) {
  // Marked before the file work and left so if it fails, so a file that cannot be touched is not
  // tried again while the mark lasts.
  cache.recent_touches.insert(path, std::monostate{});
  const auto now = cache.clock();
  const auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch());
  auto job = [path = std::move(path), since_epoch] {
    // Opened for writing only to prove the file exists and is ours to
    // touch; it is never created and its contents are never changed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // The access time stays as it is. The nanosecond count is split for the call: 1,500,000,002
    // becomes 1 s and 500,000,002 ns.
    const timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(since_epoch.count() / 1'000'000'000), static_cast<long>(since_epoch.count() % 1'000'000'000)}};
    const bool done = ::futimens(fd, times) == 0;
    ::close(fd);
    return done;
  };
  co_await platform::runtime::run_blocking(cache.pool, std::move(job));
}

}  // namespace velto::segments
