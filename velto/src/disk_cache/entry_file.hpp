// The disk cache's entry files, shared by the media and the cover caches.
//
// An entry is one file named after the first 128 bits of the SHA-256 of its
// key: a header block (status, then name/value pairs, little-endian lengths)
// followed by the body byte for byte. Stored files depend on this layout, so
// it never changes. A file reaches its final name only by the rename of a
// complete temporary file, so a reader never sees a half-written entry.
//
// Everything here blocks on the file system: callers run it on the runtime's
// blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.hpp"
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/disk_cache/disk_budget.hpp"

namespace velto::segments {

// The kinds of the writer's I/O errors.
enum class EntryIoKind {
  other,          // not a complete shared cache entry
  invalid_input,  // more than the format can hold
  broken_pipe,    // the writer's file is already gone
  io,             // the file system failed
  over_budget,    // the entry outgrew the room reserved for it
};
using EntryIoError = platform::Error<EntryIoKind>;
using EntryResult = std::expected<void, EntryIoError>;

inline constexpr std::size_t kWriteBufferBytes = 262'144;
inline constexpr std::size_t kReadBufferBytes = 8'192;

// folder + "/" + 32 lowercase hex digits of the key's SHA-256 + ".bin".
std::string cache_file_path(std::string_view folder, std::string_view key);

// Whether `name` (a file name without folder) is one this cache writes: an
// entry (32 lowercase hex digits + ".bin") or its temporary file (that, ".",
// a lowercase UUID, ".tmp"). The sweep deletes nothing else.
bool is_cache_file_name(std::string_view name);

// Appends the header block of (status, headers) to `sink`. Refuses, writing
// nothing, exactly what read_entry_header would refuse: a status other than
// 200 or a map with content-range or set-cookie (`other`); more than 256
// fields, a name that is not an HTTP token of at most 128 bytes, a value over
// 32 KiB or with a control byte other than tab (`invalid_input`). An entry
// nobody can read would only send every request upstream again.
EntryResult write_entry_header(std::string& sink, std::uint16_t status, const HeaderMap& headers);

// A file read through a buffer of kReadBufferBytes, as the lookup reads the
// header block before handing the file on positioned at the body.
class BufferedFile {
 public:
  explicit BufferedFile(int fd) : fd_(fd) {}
  BufferedFile(BufferedFile&& other) noexcept;
  BufferedFile& operator=(BufferedFile&& other) noexcept;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile();

  int fd() const { return fd_; }
  // Reads exactly `count` bytes into `out`; false on an error or an early end.
  bool read_exact(char* out, std::size_t count);
  // The logical read position: the file offset less what is buffered unread.
  std::optional<std::uint64_t> position() const;
  // Gives up the descriptor (the buffer is dropped), or -1 when closed.
  int release();

 private:
  int fd_ = -1;
  std::string buffer_;
  std::size_t consumed_ = 0;
};

struct EntryHeader {
  std::uint16_t status = 200;
  HeaderMap headers;
};

// Reads a header block from the start of `file` and leaves it at the first
// body byte, names in ASCII lower case. Nothing on any failure: a truncated,
// corrupt or unsupported block is simply no entry.
std::optional<EntryHeader> read_entry_header(BufferedFile& file);

// The writer of one entry under its temporary name. Dropping it before a
// successful commit removes the temporary file.
class CacheFileWriter {
 public:
  // Creates the temporary file beside `final_path` (never following or
  // replacing an existing file) and buffers the header block. Nothing when
  // the file cannot be created, the random name cannot be made or the
  // header block is refused; no file is left behind then.
  static std::optional<CacheFileWriter> open(std::string final_path, const HeaderMap& headers);

  CacheFileWriter(CacheFileWriter&& other) noexcept;
  CacheFileWriter& operator=(CacheFileWriter&& other) noexcept;
  CacheFileWriter(const CacheFileWriter&) = delete;
  CacheFileWriter& operator=(const CacheFileWriter&) = delete;
  ~CacheFileWriter();

  // Appends body bytes. Small writes gather in a buffer of up to
  // kWriteBufferBytes; larger ones go out at once with what it holds,
  // uncopied.
  EntryResult write(std::string_view bytes);
  // Appends the parts in order, as one gathered write when they are large.
  EntryResult write_parts(std::span<const std::string_view> parts);
  // Flushes and closes the file and renames it to the final path. With a
  // reservation, a file larger than its room is refused, and once in place
  // the entry settles the reservation. Any failure or refusal removes the
  // temporary file (the reservation is then left for its owner to drop).
  EntryResult commit(DiskReservation* reservation = nullptr);
  // The bytes of the file once everything handed over so far is written:
  // the header block and the body.
  std::uint64_t size() const { return written_ + buffer_.size(); }

  const std::string& temporary_path() const { return temporary_path_; }
  const std::string& final_path() const { return final_path_; }
  bool committed() const { return committed_; }

 private:
  CacheFileWriter(int fd, std::string temporary_path, std::string final_path);
  EntryResult flush_buffer();
  void discard();

  int fd_ = -1;  // -1 once the commit took the file
  std::string buffer_;
  std::uint64_t written_ = 0;  // bytes already in the file
  std::string temporary_path_;
  std::string final_path_;
  bool committed_ = false;
};

// A version-4 UUID in its 36-character lowercase form, from the system's
// random source; nothing when that source fails.
std::optional<std::string> random_uuid();

}  // namespace velto::segments
