/*
 * Checks the reading of memory, processor, load and disk figures, from meminfo text up to the
 * running machine. parse_meminfo() is tested on literal texts, LinuxSystemInfo on a chosen file
 * path or the real system, and FakeSystemInfo on scripted values. The rule they share is that a
 * figure that cannot be had is a failure and is not passed off as zero.
 */
#include "platform/sys/fake_system_info.hpp"
#include "platform/sys/system_info.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using platform::sys::MemoryReading;
using platform::sys::parse_meminfo;

TEST(ParseMeminfo, ReadsTotalAndAvailableInBytes) {
  const auto reading = parse_meminfo(
      "MemTotal:       16318412 kB\n"
      "MemFree:         1034752 kB\n"
      "MemAvailable:    9876543 kB\n"
      "Buffers:          123456 kB\n");
  ASSERT_TRUE(reading.has_value());
  // The figures are in units of 1024 bytes, so 16318412 kB is 16710053888 bytes. The ull suffix
  // keeps the product from overflowing int, and MemFree does not stand in for MemAvailable.
  EXPECT_EQ(*reading, (MemoryReading{16318412ull * 1024, 9876543ull * 1024}));
}

TEST(ParseMeminfo, RefusesTextsWithoutBothFigures) {
  const char* cases[] = {
      "",
      "MemTotal: 100 kB\n",                            // no MemAvailable
      "MemAvailable: 100 kB\n",                        // no MemTotal
      "MemTotal: kB\nMemAvailable: 100 kB\n",          // no digits
      "MemTotal: 12x kB\nMemAvailable: 100 kB\n",      // junk after digits
      "MemTotal: 100 MB\nMemAvailable: 100 kB\n",      // unknown unit
      "MemTotal: 99999999999999999999 kB\nMemAvailable: 1 kB\n",  // overflow
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_meminfo(text).has_value()) << text;
  }
}

// A total of 0 is no machine at all: the reading failed, whatever else it says.
TEST(MemoryReading, AZeroTotalIsAFailedReading) {
  for (const char* text : {"MemTotal: 0 kB\nMemAvailable: 0 kB\n", "MemTotal: 0 kB\nMemAvailable: 512 kB\n",
                           "MemTotal: 0\nMemAvailable: 0\n"}) {
    const auto reading = parse_meminfo(text);
    ASSERT_FALSE(reading.has_value()) << text;
    EXPECT_EQ(reading.error().kind, platform::Errc::invalid) << text;
  }
  const auto path = std::filesystem::temp_directory_path() / ("nalvo-zero-meminfo-" + std::to_string(::getpid()));
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before it is read below.
  std::ofstream(path) << "MemTotal:              0 kB\nMemFree:               0 kB\nMemAvailable:          0 kB\n";
  EXPECT_FALSE(platform::sys::LinuxSystemInfo(path).memory().has_value());
  std::filesystem::remove(path);

  platform::sys::FakeSystemInfo fake;
  EXPECT_FALSE(fake.memory().has_value());  // nothing scripted yet
  fake.set_memory(0, 4096);
  EXPECT_FALSE(fake.memory().has_value());
  // Only a zero total is refused; a machine with nothing available is a valid reading.
  EXPECT_EQ(platform::sys::memory_reading(1, 0), (MemoryReading{1, 0}));
}

TEST(ParseMeminfo, SaturatesInsteadOfWrapping) {
  // The number itself still fits in 64 bits, unlike the refused 20-digit one above; only the
  // product with 1024 does not. Wrapping would give 18446744073709550592, a believable but wrong
  // total, so the result stops at the maximum. The last line also has no newline.
  const auto reading = parse_meminfo("MemTotal: 18446744073709551615 kB\nMemAvailable: 0 kB");
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->total_bytes, UINT64_MAX);
  EXPECT_EQ(reading->available_bytes, 0u);
}

TEST(LinuxSystemInfo, UnreadableMeminfoIsAFailureNotZeroMemory) {
  platform::sys::LinuxSystemInfo info("/nonexistent/meminfo");
  const auto reading = info.memory();
  ASSERT_FALSE(reading.has_value());
  // A file that cannot be read gives io, which callers can tell apart from the invalid of a bad
  // text.
  EXPECT_EQ(reading.error().kind, platform::Errc::io);
}

TEST(LinuxSystemInfo, ReadsThisMachine) {
  platform::sys::LinuxSystemInfo info;
  const auto reading = info.memory();
  ASSERT_TRUE(reading.has_value()) << reading.error().message;
  EXPECT_GT(reading->total_bytes, 0u);
  // Real figures change between runs, so only relations that hold on a working machine are
  // checked.
  EXPECT_LE(reading->available_bytes, reading->total_bytes);
  EXPECT_GE(info.processors(), 1u);
  EXPECT_TRUE(info.load_one_minute().has_value());
  EXPECT_TRUE(info.free_disk_bytes(std::filesystem::temp_directory_path()).has_value());
}

TEST(LinuxSystemInfo, MissingFolderHasNoVolume) {
  platform::sys::LinuxSystemInfo info;
  EXPECT_FALSE(info.free_disk_bytes("/nonexistent/folder/for/sure").has_value());
}

TEST(FakeSystemInfo, ReportsWhatTheTestScripts) {
  platform::sys::FakeSystemInfo fake;
  fake.set_memory(8, 4);
  fake.set_processors(3);
  fake.set_load(1.5);
  fake.set_free_disk(77);
  EXPECT_EQ(*fake.memory(), (MemoryReading{8, 4}));
  EXPECT_EQ(fake.processors(), 3u);
  EXPECT_EQ(fake.load_one_minute(), 1.5);
  EXPECT_EQ(*fake.free_disk_bytes("/anything"), 77u);
  fake.fail_memory();
  fake.set_free_disk(std::nullopt);
  EXPECT_FALSE(fake.memory().has_value());
  EXPECT_FALSE(fake.free_disk_bytes("/anything").has_value());
  // Failed reads count as well: one scripted reading and one failure make 2.
  EXPECT_EQ(fake.memory_reads(), 2u);
}

}  // namespace
