// The cover folder: files the route wrote are found again after a restart,
// and files it cannot trust (cut short, too old, from the future, stale by
// their own date, too large) are passed over and replaced by a fresh fetch.
#include "velto/src/cover/cover_disk.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velto/src/cover/cover_route.hpp"
#include "velto/tests/cover/cover_fixture.hpp"

namespace cover_test {
namespace {

using http::testing::body_of;
using http::testing::status_line;
using disk_test::mtime_of;
using disk_test::read_file;
using disk_test::set_mtime;
using disk_test::write_file;
using Clock = std::chrono::system_clock;

constexpr std::string_view kPath = "/t/p/w500/cover.jpg";

// A cover fetched once and written to disk, then the engine restarted.
struct Stored : Fixture {
  std::string url = image_url(kPath);
  std::string image = png_bytes(2000);
  std::filesystem::path file;

  Stored() {
    images.route("GET", std::string(kPath)).reply(200, image).header("Content-Type", "image/jpeg");
    EXPECT_EQ(header_value(get(url), "x-cache"), "MISS");
    file = file_of(url);
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(file); }));
    drain_pool();
    restart();
  }
  std::size_t fetches() { return images.count("GET", std::string(kPath)); }
};

TEST(CoverDisk, FilesTheRouteCannotTrustAreFetchedAgainAndRewritten) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> spoil;
  };
  const std::vector<Case> cases{
      {"cut short", [](const auto& p) { std::filesystem::resize_file(p, std::filesystem::file_size(p) - 10); }},
      {"longer than stored", [](const auto& p) { write_file(p, read_file(p) + "junk"); }},
      {"unused past the disk age", [](const auto& p) { set_mtime(p, Clock::now() - std::chrono::hours(24 * 40)); }},
      {"modified in the future", [](const auto& p) { set_mtime(p, Clock::now() + std::chrono::hours(1)); }},
      {"not a cache entry", [](const auto& p) { write_file(p, "GIF89a not an entry"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stored f;
    c.spoil(f.file);
    auto reply = f.get(f.url);
    EXPECT_EQ(header_value(reply, "x-cache"), "MISS");
    EXPECT_EQ(body_of(reply), f.image);
    EXPECT_EQ(f.fetches(), 2u);
    // The fresh copy replaces the spoilt one, whole.
    f.drain_pool();
    f.restart();
    auto again = f.get(f.url);
    EXPECT_EQ(header_value(again, "x-cache"), "DISK");
    EXPECT_EQ(body_of(again), f.image);
  }
}

// An entry written by hand under the cover's name, as an older run or
// another program might have left it.
void plant_entry(const std::filesystem::path& file, velto::segments::HeaderMap headers, const std::string& body) {
  std::string bytes;
  ASSERT_TRUE(velto::segments::write_entry_header(bytes, 200, headers));
  write_file(file, bytes + body);
}

velto::segments::HeaderMap cover_headers(Clock::time_point date, std::size_t length) {
  return {{"content-type", "image/jpeg"},
          {"cache-control", "public, max-age=31536000, immutable"},
          {"content-length", std::to_string(length)},
          {"date", velto::segments::format_http_date(date)},
          {"x-cache", "MISS"}};
}

TEST(CoverDisk, StaleOrOversizedEntriesAreMisses) {
  Stored f;
  // Stored a year ago by its own date: no longer fresh.
  plant_entry(f.file, cover_headers(Clock::now() - std::chrono::seconds(31'536'000), 5), "12345");
  EXPECT_EQ(header_value(f.get(f.url), "x-cache"), "MISS");

  // A body over the cover limit is nothing this route wrote.
  f.drain_pool();
  f.restart();
  const std::string big(5'242'881, 'x');
  plant_entry(f.file, cover_headers(Clock::now(), big.size()), big);
  EXPECT_EQ(header_value(f.get(f.url), "x-cache"), "MISS");
  EXPECT_EQ(f.fetches(), 3u);

  // Not storable by its own headers.
  f.drain_pool();
  f.restart();
  auto headers = cover_headers(Clock::now(), 5);
  headers.set("cache-control", "private, max-age=600");
  plant_entry(f.file, headers, "12345");
  EXPECT_EQ(header_value(f.get(f.url), "x-cache"), "MISS");
  EXPECT_EQ(f.fetches(), 4u);
}

TEST(CoverDisk, AHitRefreshesTheModificationTimeOnlyAfterTenMinutes) {
  {
    Stored f;
    const auto recent = Clock::now() - std::chrono::seconds(300);
    set_mtime(f.file, recent);
    EXPECT_EQ(header_value(f.get(f.url), "x-cache"), "DISK");
    f.drain_pool();
    EXPECT_EQ(mtime_of(f.file), recent);
  }
  {
    Stored f;
    const auto old = Clock::now() - std::chrono::seconds(700);
    set_mtime(f.file, old);
    EXPECT_EQ(header_value(f.get(f.url), "x-cache"), "DISK");
    EXPECT_TRUE(f.eventually([&] { return mtime_of(f.file) > Clock::now() - std::chrono::seconds(60); }));
  }
}

std::uint64_t folder_bytes(const std::filesystem::path& folder) {
  std::uint64_t total = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) total += entry.file_size();
  return total;
}

// Addresses that differ only in their query are distinct covers. A stream of
// them keeps the folder within the disk budget at every write, not only once
// the sweep comes round: the least recently used go first.
TEST(CoverDisk, DistinctCoversKeepTheFolderWithinTheDiskBudget) {
  constexpr std::uint64_t kBudget = 256 * 1024;
  Fixture f(kBudget);
  f.images.route("GET", std::string(kPath)).reply(200, png_bytes(20 * 1024)).header("Content-Type", "image/png");
  std::vector<std::string> urls;
  for (int i = 0; i < 60; ++i) {
    urls.push_back(image_url(std::string(kPath) + "?v=" + std::to_string(i)));
    ASSERT_EQ(header_value(f.get(urls.back()), "x-cache"), "MISS");
    f.drain_pool();  // each write lands before the next request
    ASSERT_LE(folder_bytes(f.folder.path()), kBudget) << "after cover " << i;
  }
  EXPECT_TRUE(std::filesystem::exists(f.file_of(urls.back())));
  EXPECT_FALSE(std::filesystem::exists(f.file_of(urls.front())));
  EXPECT_GE(f.files().size(), 10u);  // full, not emptied
}

// A cover larger than the whole budget is served, and kept in memory, but
// never written.
TEST(CoverDisk, ACoverLargerThanTheBudgetIsNotWritten) {
  Fixture f(16 * 1024);
  const std::string url = image_url(kPath);
  f.images.route("GET", std::string(kPath)).reply(200, png_bytes(20 * 1024)).header("Content-Type", "image/png");
  auto reply = f.get(url);
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  f.drain_pool();
  EXPECT_TRUE(f.files().empty());
  EXPECT_EQ(header_value(f.get(url), "x-cache"), "HIT");
}

TEST(CoverDisk, AWriteThatCannotCompleteLeavesNoFile) {
  disk_test::TempFolder folder;
  const auto final_path = velto::segments::cache_file_path(folder.str(), velto::cover::cover_disk_key("https://a/"));
  // A folder where the file should go: the rename fails.
  std::filesystem::create_directory(final_path);
  velto::CachedReply entry{200, cover_headers(Clock::now(), 3), "abc"};
  velto::segments::DiskBudget budget(1 << 20, velto::segments::remove_file);
  EXPECT_FALSE(velto::cover::write_cover_file(final_path, entry));
  EXPECT_FALSE(velto::cover::write_cover_file(final_path, entry, &budget));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.push_back(e.path().string());
  EXPECT_EQ(names, std::vector<std::string>{final_path});
  // The room the failed write held is given back, and nothing is counted.
  EXPECT_EQ(budget.reserved(), 0u);
  EXPECT_EQ(budget.total(), 0u);

  std::filesystem::remove(final_path);
  EXPECT_TRUE(velto::cover::write_cover_file(final_path, entry, &budget));
  // Counted at its exact size, with no room left held.
  EXPECT_EQ(budget.total(), std::filesystem::file_size(final_path));
  EXPECT_EQ(budget.reserved(), 0u);
  auto probe = velto::cover::probe_cover_file(final_path, 86'400, [] { return Clock::now(); });
  ASSERT_TRUE(probe.entry);
  EXPECT_EQ((*probe.entry)->body, "abc");
  EXPECT_EQ((*probe.entry)->headers.get("content-type").value_or(""), "image/jpeg");
}

// A host that trickles its answer is cut off by the route's deadline; what
// was read by then is dropped and nothing reaches memory or disk.
TEST(CoverDisk, ARequestDroppedMidFetchStoresNothing) {
  Fixture f;
  f.images.route("GET", "/slow.jpg")
      .reply(200)
      .header("Content-Type", "image/jpeg")
      .generated(200'000)
      .trickle(1000, 50ms);
  const std::string url = image_url("/slow.jpg");
  auto target = *platform::weburl::parse(url);
  auto outcome = f.net.run([&]() -> boost::asio::awaitable<std::string> {
    using namespace boost::asio::experimental::awaitable_operators;
    boost::asio::steady_timer deadline(co_await boost::asio::this_coro::executor, 300ms);
    boost::beast::http::fields headers;
    auto winner = co_await (velto::cover::serve_cover(f.state(), target, headers) ||
                            deadline.async_wait(boost::asio::use_awaitable));
    co_return winner.index() == 0 ? "reply" : "deadline";
  }());
  EXPECT_EQ(outcome, "deadline");
  EXPECT_EQ(f.images.count("GET", "/slow.jpg"), 1u);
  EXPECT_FALSE(f.in_memory(url));
  f.drain_pool();
  EXPECT_TRUE(f.files().empty());
}

}  // namespace
}  // namespace cover_test
