// A fresh folder for one test, removed with everything in it at the end, and
// small file helpers for building entry files by hand.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace disk_test {

// Owns one directory on disk from construction to destruction, so paths taken from it are of use
// only while the object lives.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nalvo-segments-XXXXXX").string();
    // mkdtemp overwrites the six X's in place with a unique suffix, so it needs the writable
    // buffer; only then does `pattern` hold the real name.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // A copy would remove the same folder a second time, perhaps while the other object still uses
  // it. Declaring these also leaves the class without a move.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    // With an error code remove_all reports a failed removal instead of throwing, which in a
    // destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Sets the modification time of `path` (without following a link).
inline void set_mtime(const std::filesystem::path& path, std::chrono::system_clock::time_point time) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  // UTIME_OMIT keeps the access time as it is. The nanoseconds are split in two: 1'500'000'000
  // becomes 1 s and 500'000'000 ns.
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("utimensat failed");
  }
}

inline std::chrono::system_clock::time_point mtime_of(const std::filesystem::path& path) {
  struct stat info {};
  // lstat reads a link's own time, the one set_mtime sets.
  if (::lstat(path.c_str(), &info) != 0) throw std::runtime_error("lstat failed");
  return std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds{info.st_mtim.tv_sec} + std::chrono::nanoseconds{info.st_mtim.tv_nsec})};
}

}  // namespace disk_test
