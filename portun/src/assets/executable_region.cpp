/*
 * Translates an address range in the running program into an offset in its executable file. On
 * first use the executable is opened and the ranges mapped from it are read from /proc; later
 * calls share that result. A request is then matched against the ranges and its ends are compared
 * with the file. Failing any of these steps gives no region, and the caller falls back to memory.
 */
#include "portun/src/assets/executable_region.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace portun::assets {

namespace {

struct Mapping {
  std::uintptr_t start;
  std::uintptr_t end;
  std::uint64_t file_offset;
};

// The executable, opened once, and the address ranges mapped from it.
struct Executable {
  std::shared_ptr<const platform::http::FileHandle> file;
  std::vector<Mapping> mappings;
};

const Executable& executable() {
  static const Executable exe = [] {
    Executable e;
    const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    // A failure here is remembered too: the static is built once, so later calls find no file and
    // give up at once.
    if (fd < 0) return e;
    e.file = std::make_shared<const platform::http::FileHandle>(fd);
    std::array<char, 4096> target{};
    const auto n = ::readlink("/proc/self/exe", target.data(), target.size() - 1);
    if (n <= 0) return e;
    const std::string path(target.data(), static_cast<std::size_t>(n));
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      // start-end perms offset dev inode path
      std::istringstream in(line);
      std::string range, perms, offset, dev, inode, file;
      in >> range >> perms >> offset >> dev >> inode;
      // Takes the rest of the line, since a path may contain spaces that >> would stop at.
      std::getline(in >> std::ws, file);
      if (file != path) continue;
      const auto dash = range.find('-');
      e.mappings.push_back({std::stoull(range.substr(0, dash), nullptr, 16),
                            std::stoull(range.substr(dash + 1), nullptr, 16),
                            std::stoull(offset, nullptr, 16)});
    }
    return e;
  }();
  return exe;
}

// The file must still hold what memory holds: a rebuilt binary written in place
// would otherwise serve the new build's bytes under the old names.
bool file_matches(int fd, std::uint64_t offset, std::span<const std::byte> bytes) {
  std::array<std::byte, 256> head{}, tail{};
  // Up to 256 bytes are compared at each end; for shorter data both reads cover the whole of it.
  // pread leaves the shared descriptor's position alone, so concurrent calls do not disturb each
  // other.
  const auto n = std::min<std::size_t>(bytes.size(), head.size());
  if (::pread(fd, head.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) return false;
  if (::pread(fd, tail.data(), n, static_cast<off_t>(offset + bytes.size() - n)) !=
      static_cast<ssize_t>(n)) {
    return false;
  }
  return std::memcmp(head.data(), bytes.data(), n) == 0 &&
         std::memcmp(tail.data(), bytes.data() + bytes.size() - n, n) == 0;
}

}  // namespace

std::optional<platform::http::FileBody> executable_region(std::span<const std::byte> bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto& exe = executable();
  if (!exe.file) return std::nullopt;
  const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto last = first + bytes.size();
  for (const auto& m : exe.mappings) {
    // The bytes must lie within one mapping, as neighbouring mappings need not be adjacent in the
    // file. With a mapping at 0x400000 from file offset 0x1000, data at 0x402000 lies at 0x3000.
    if (first >= m.start && last <= m.end) {
      const std::uint64_t offset = m.file_offset + (first - m.start);
      if (!file_matches(exe.file->fd(), offset, bytes)) return std::nullopt;
      return platform::http::FileBody{exe.file, offset, bytes.size()};
    }
  }
  return std::nullopt;
}

}  // namespace portun::assets
