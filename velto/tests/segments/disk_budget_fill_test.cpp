// The disk budget against many downloads at once. Each download's entry file
// grows under its temporary name while the body streams in; the budget must
// hold for those files too, not only for the entries once they are renamed
// into place.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <thread>

#include "velto/src/disk_cache/disk_copy.hpp"
#include "velto/tests/segments/delivery_fixture.hpp"

namespace {

using namespace delivery_test;
namespace fs = std::filesystem;
using velto::segments::ByteChunk;
using velto::segments::DiskBudget;
using velto::segments::DiskCopy;

// Every file in the folder, temporary ones included, by its size.
std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code gone;  // a file renamed or removed since the listing
    const auto size = it->file_size(gone);
    if (!gone) total += size;
  }
  return total;
}

// Samples the folder every 100 ms from its own thread and keeps the largest
// size seen, until it is dropped.
class FolderSampler {
 public:
  explicit FolderSampler(fs::path folder)
      : folder_(std::move(folder)), thread_([this] {
          while (!stop_.load()) {
            sample();
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~FolderSampler() {
    stop_.store(true);
    thread_.join();
  }
  void sample() {
    const auto bytes = folder_bytes(folder_);
    auto seen = peak_.load();
    while (bytes > seen && !peak_.compare_exchange_weak(seen, bytes)) {
    }
    samples_.fetch_add(1);
  }
  std::uint64_t peak() const { return peak_.load(); }
  std::uint64_t samples() const { return samples_.load(); }

 private:
  fs::path folder_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::atomic<std::uint64_t> samples_{0};
  std::thread thread_;
};

// These downloads are about room on disk, not stalls: the fixture's stall
// limits (a few hundred milliseconds) are far shorter than sixteen trickled
// TLS bodies at once take under a sanitizer on a busy machine, where a body
// would be given up as stalled and the test would fail for the wrong reason.
void wait_patiently(Fixture& f) {
  auto& t = f.state().segments.timings;
  t.capacity_wait = 30s;
  t.chunk_wait = 30s;
  t.fill = {30s, 30s, 30s};
}

// A media request of the player for one address, through the engine's
// segment delivery, as a coroutine to spawn.
auto fetcher(Fixture& f) {
  return [context = f.engine->context()](std::string address) -> asio::awaitable<Served> {
    auto r = request();
    co_return co_await take(
        co_await velto::serve_segment(context, address, velto::kMediaAccept, r, StreamProvider::Movy, true));
  };
}

// Sixteen distinct segments of 3 MiB trickling in at once, against a budget
// of 8 MiB: the files being written would hold 48 MiB at their fullest. Half
// announce their length; the other half do not, and must be given room for
// the largest body a fill accepts (4 MiB here). Every client gets its whole
// segment; the segments there is no room for are not stored, and the folder
// never holds more than the budget.
TEST(DiskBudgetFill, ConcurrentDownloadsNeverTakeTheFolderPastTheBudget) {
  constexpr int kDownloads = 16;
  constexpr std::size_t kBody = 3 << 20;
  auto tuning = small_tuning();
  tuning.disk_cache_bytes = 8 << 20;
  tuning.max_entry_bytes = 4 << 20;
  Fixture f(tuning, kDownloads);
  wait_patiently(f);
  const std::string body = ts_body(kBody);
  std::vector<std::string> addresses;
  for (int i = 0; i < kDownloads; ++i) {
    const std::string path = "/big/seg" + std::to_string(i) + ".ts";
    auto script = f.origin.route("GET", path);
    script.reply(200, body).header("cache-control", "max-age=600").trickle(256 * 1024, 50ms);
    if (i % 2 == 1) script.chunked();
    addresses.push_back(url(path));
  }

  const auto fetch = fetcher(f);
  {
    FolderSampler sampler(f.folder.path());
    std::vector<std::future<Served>> downloads;
    for (const auto& address : addresses) {
      downloads.push_back(asio::co_spawn(f.net.runtime.next_executor(), fetch(address), asio::use_future));
    }
    for (std::size_t i = 0; i < downloads.size(); ++i) {
      ASSERT_EQ(downloads[i].wait_for(30s), std::future_status::ready) << addresses[i];
      const Served served = downloads[i].get();
      EXPECT_FALSE(served.kind) << addresses[i] << ": " << velto::to_string(served.kind.value_or(StreamErrorKind::Upstream));
      EXPECT_EQ(served.header("X-Cache"), "MISS") << addresses[i];
      EXPECT_FALSE(served.body.error) << addresses[i];
      EXPECT_EQ(served.body.bytes.size(), kBody) << addresses[i];
    }
    for (const auto& address : addresses) ASSERT_TRUE(f.settled(address)) << address;
    sampler.sample();
    EXPECT_GE(sampler.samples(), 3u);
    EXPECT_LE(sampler.peak(), tuning.disk_cache_bytes);
  }

  // The segments that were given room are stored whole; no temporary file
  // is left behind and no room stays held.
  const auto names = f.files();
  EXPECT_GE(names.size(), 1u);
  for (const auto& name : names) EXPECT_EQ(name.size(), 36u) << name;
  EXPECT_EQ(f.state().segments.disk->budget->reserved(), 0u);
  EXPECT_EQ(f.state().segments.disk->budget->total(), folder_bytes(f.folder.path()));
}

// A segment there is no disk room for and that is too large for the memory
// cache is stored nowhere; that is no failure of its download. The requests
// that waited on its fill instead of joining it fetch it themselves, and get
// it, as the first one did.
TEST(DiskBudgetFill, WaitersOnASegmentStoredNowhereStillGetIt) {
  constexpr int kRequests = 3;
  constexpr std::size_t kBody = 3 << 20;
  auto tuning = small_tuning();
  tuning.disk_cache_bytes = 1 << 20;
  tuning.max_entry_bytes = 4 << 20;
  tuning.permit_cost_bytes = 1 << 20;
  Fixture f(tuning, kRequests);
  wait_patiently(f);
  const std::string body = ts_body(kBody);
  f.origin.route("GET", "/big/alone.ts").reply(200, body).header("cache-control", "max-age=600").trickle(256 * 1024, 20ms);
  const auto address = url("/big/alone.ts");

  const auto fetch = fetcher(f);
  std::vector<std::future<Served>> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.push_back(asio::co_spawn(f.net.runtime.next_executor(), fetch(address), asio::use_future));
  }
  for (auto& pending : requests) {
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    const Served served = pending.get();
    EXPECT_FALSE(served.kind);
    EXPECT_EQ(served.status(), 200);
    EXPECT_FALSE(served.body.error);
    EXPECT_EQ(served.body.bytes.size(), kBody);
  }
  ASSERT_TRUE(f.settled(address));
  EXPECT_TRUE(f.files().empty());
}

// One disk copy against a budget of its own, driven step by step.
struct Copy {
  disk_test::TempFolder folder;
  asio::io_context io;
  platform::runtime::BlockingPool pool{1};
  std::shared_ptr<velto::segments::DiskIndex> index = std::make_shared<velto::segments::DiskIndex>();
  std::shared_ptr<DiskBudget> budget;
  std::string final_path = velto::segments::cache_file_path(folder.str(), "entry");
  std::optional<DiskCopy> copy;

  Copy(std::uint64_t budget_bytes, std::uint64_t max_body_bytes)
      : budget(std::make_shared<DiskBudget>(budget_bytes, velto::segments::remove_file)) {
    velto::segments::HeaderMap headers;
    headers.add("content-type", "video/mp2t");
    copy.emplace(pool, final_path, headers, index, budget, max_body_bytes);
  }
  ~Copy() {
    copy.reset();
    pool.join();
  }

  template <typename T>
  T run(asio::awaitable<T> task) {
    auto done = asio::co_spawn(io, std::move(task), asio::use_future);
    io.restart();
    io.run();
    return done.get();
  }
  bool add(std::string bytes) { return run(copy->add(ByteChunk(std::move(bytes)))); }
  bool commit() { return run(copy->commit()); }
};

TEST(DiskCopyBudget, ACopyReservesItsRoomAndGivesBackWhatTheBodyDidNotUse) {
  Copy c(1 << 20, 100'000);
  EXPECT_TRUE(c.add("abc"));
  EXPECT_EQ(c.budget->reserved(), 0u);  // nothing on disk yet: nothing held
  ASSERT_TRUE(c.commit());
  const auto stored = fs::file_size(c.final_path);
  EXPECT_EQ(c.budget->total(), stored);
  EXPECT_EQ(c.budget->reserved(), 0u);
  EXPECT_EQ(folder_bytes(c.folder.path()), stored);
}

// With a batch written, the temporary file and its room exist together; a
// copy abandoned there (its fill cancelled) removes the one and gives back
// the other.
TEST(DiskCopyBudget, AnAbandonedCopyRemovesItsFileAndGivesItsRoomBack) {
  Copy c(1 << 20, 600'000);
  EXPECT_TRUE(c.add(std::string(DiskCopy::kBatchBytes, 'x')));
  EXPECT_GT(c.budget->reserved(), 600'000u);
  EXPECT_EQ(folder_bytes(c.folder.path()), c.budget->reserved() - 600'000 + DiskCopy::kBatchBytes);
  c.copy.reset();
  c.pool.join();
  EXPECT_EQ(c.budget->reserved(), 0u);
  EXPECT_EQ(folder_bytes(c.folder.path()), 0u);
}

// What the budget cannot give room to is not stored, and what outgrows its
// room is dropped: either way nothing is left on disk or held.
TEST(DiskCopyBudget, ACopyWithoutRoomIsNotStored) {
  struct Case {
    const char* name;
    std::uint64_t budget, max_body;
    std::vector<std::size_t> chunks;
  } cases[] = {
      {"no room for a small body", 1000, 5000, {3}},
      {"no room for a batch", 100'000, 300'000, {DiskCopy::kBatchBytes}},
      {"a body longer than its room", 1 << 20, 1000, {DiskCopy::kBatchBytes}},
      {"the last bytes outgrow the room", 1 << 20, DiskCopy::kBatchBytes, {DiskCopy::kBatchBytes, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Copy copy(c.budget, c.max_body);
    bool kept = true;
    for (auto size : c.chunks) kept = kept && copy.add(std::string(size, 'x'));
    EXPECT_FALSE(kept && copy.commit());
    EXPECT_FALSE(copy.commit());  // dropped for good
    EXPECT_EQ(copy.budget->reserved(), 0u);
    EXPECT_EQ(copy.budget->total(), 0u);
    EXPECT_EQ(folder_bytes(copy.folder.path()), 0u);
  }
}

}  // namespace
