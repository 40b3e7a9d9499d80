/*
 * Deletes entry files that are too old, then the oldest of the rest when the folders together
 * exceed the budget. Each round of the endless loop runs one pass as a pool job: the folders are
 * listed into one shared state, expired files go during the listing, and what remains is trimmed
 * afterwards. The total left decides how long the loop sleeps. Deletions go through a remover
 * handed in, which can keep the indexes and the byte budget in step.
 */
#include "velto/src/disk_cache/disk_sweep.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>

#include "platform/runtime/runtime.hpp"
#include "velto/src/disk_cache/disk_lookup.hpp"
#include "velto/src/disk_cache/entry_file.hpp"

namespace velto::segments {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono;

struct Candidate {
  SystemTime modified;
  fs::path path;
  std::uint64_t size = 0;
};

// Ties on time are broken by path and then size, so the order of deletion does not depend on the
// order of listing.
bool older_first(const Candidate& a, const Candidate& b) {
  if (a.modified != b.modified) return a.modified < b.modified;
  if (a.path != b.path) return a.path < b.path;  // component by component
  return a.size < b.size;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

struct PassState {
  SystemTime now;
  std::uint64_t max_age = 0;
  std::uint64_t total = 0;
  std::vector<Candidate> candidates;
};

// Expires, skips or records one folder entry.
void visit_entry(const fs::directory_entry& entry, PassState& pass, const FileRemover& remove) {
  const std::string name = entry.path().filename().string();
  if (!is_cache_file_name(name)) return;
  struct stat info {};
  // lstat: a link is seen as a link and never followed.
  if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const SystemTime modified = modification_time(info);
  // A file dated in the future has no age to expire by, but can still be counted below. So can an
  // expired one that could not be deleted, since it still takes up space.
  if (modified <= pass.now) {
    const auto age = static_cast<std::uint64_t>(duration_cast<seconds>(pass.now - modified).count());
    if (age > pass.max_age && remove(entry.path().string())) return;
  }
  // A fill's temporary file: neither counted nor trimmed while young.
  if (entry.path().extension() == ".tmp") return;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  pass.total = saturating_add(pass.total, size);
  pass.candidates.push_back({modified, entry.path(), size});
}

void list_folder(const std::string& folder, PassState& pass, const FileRemover& remove) {
  // A relative folder is skipped: it would resolve against the working directory, and files there
  // could be deleted.
  if (!fs::path(folder).is_absolute()) return;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) visit_entry(*it, pass, remove);
}

void trim_to_budget(PassState& pass, std::uint64_t budget, const FileRemover& remove) {
  if (pass.total <= budget) return;
  std::uint64_t target = 0;
  // Trims to nine tenths of the budget rather than just under it, so that the next few writes do
  // not exceed it again. With a budget of 1000 and ten files of 110 bytes, the target is 900: two
  // files go and 880 bytes remain.
  if (__builtin_mul_overflow(budget, 9u, &target)) {
    target = UINT64_MAX / 10;
  } else {
    target /= 10;
  }
  std::ranges::sort(pass.candidates, older_first);
  for (const auto& candidate : pass.candidates) {
    if (pass.total <= target) break;
    // A failed deletion leaves the total as it was, and the next oldest file is tried.
    if (remove(candidate.path.string())) pass.total = candidate.size > pass.total ? 0 : pass.total - candidate.size;
  }
}

asio::awaitable<void> sleep_for(seconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

FileRemover forgetting_remover(std::vector<IndexedFolder> folders, std::shared_ptr<DiskBudget> budget) {
  return [folders = std::move(folders), budget = std::move(budget)](const std::string& path) {
    // The file goes first: if that fails, the index and the budget still know it.
    if (!remove_file(path)) return false;
    const fs::path folder = fs::path(path).parent_path();
    for (const auto& indexed : folders) {
      if (folder == fs::path(indexed.folder)) indexed.index->remove(path);
    }
    if (budget) budget->forget(path);
    return true;
  };
}

// Must run before `load_disk_index`, which copies the cache's budget pointer when called; a budget
// attached later would not receive that listing.
void attach_disk_budget(std::uint64_t budget_bytes, std::span<DiskCache* const> caches) {
  std::vector<IndexedFolder> folders;
  for (const DiskCache* cache : caches) folders.push_back({cache->folder, cache->index});
  // This remover is given no budget: the budget owns it, and a shared pointer back would keep both
  // alive for good.
  auto budget = std::make_shared<DiskBudget>(budget_bytes, forgetting_remover(std::move(folders)));
  for (DiskCache* cache : caches) cache->budget = budget;
}

std::uint64_t sweep_pass(std::span<const std::string> folders, std::uint64_t budget, std::uint64_t max_age,
                         SystemTime now, const FileRemover& remove) {
  PassState pass{now, max_age, 0, {}};
  for (const auto& folder : folders) list_folder(folder, pass, remove);
  trim_to_budget(pass, budget, remove);
  return pass.total;
}

// At least a minute, and capped so that twice the wait, the longest sleep, still fits a signed
// 64-bit count of nanoseconds.
seconds sweep_wait(std::uint64_t interval_seconds) {
  return seconds{static_cast<seconds::rep>(std::min<std::uint64_t>(std::max<std::uint64_t>(interval_seconds, 60),
                                                                   UINT64_MAX / 4 / 1'000'000'000))};
}

// With a budget of 1000 and a wait of 1800 s, a total of 499 gives 3600 s of sleep, and 500 gives
// 1800 s.
seconds next_sweep_sleep(seconds wait, std::uint64_t total, std::uint64_t budget) {
  return total < budget / 2 ? wait * 2 : wait;
}

asio::awaitable<void> sweep_disk_cache(std::vector<std::string> folders, SweepSettings settings,
                                       platform::runtime::BlockingPool& pool, Sleeper sleep, FileRemover remove) {
  if (!sleep) sleep = sleep_for;
  const seconds wait = sweep_wait(settings.interval_seconds);
  for (;;) {
    // The job owns copies: it may outlive this frame if the task is dropped.
    // Named apart from the co_await (COMPILER_HAZARDS.md, 1).
    auto pass = [folders, settings, remove] {
      return sweep_pass(folders, settings.budget_bytes, settings.max_age_seconds, system_clock::now(), remove);
    };
    const std::uint64_t total = co_await platform::runtime::run_blocking(pool, std::move(pass));
    co_await sleep(next_sweep_sleep(wait, total, settings.budget_bytes));
  }
}

}  // namespace velto::segments
