/*
 * Turns a response into one file on disk and reads its header block back. Storing starts with a
 * key hashed to a path; open() creates a temporary file next to it and buffers the header block,
 * the writes append the body behind it, and commit() flushes, closes and renames. Reading goes
 * through a BufferedFile, whose position() then tells where the body begins. Both directions apply
 * the same field rules and limits, so a change on one side has to be matched on the other. Writer
 * and reader each own their descriptor and close it when dropped, unless it was released or moved
 * away.
 */
#include "velto/src/disk_cache/entry_file.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/sys/private_files.hpp"
#include "velto/src/errors/messages.hpp"

namespace velto::segments {
namespace {

// Lower case matters: is_cache_file_name accepts no upper-case digit, so names built with other
// digits would be invisible to it.
constexpr char kHex[] = "0123456789abcdef";

// These limits also have to fit the length fields of the layout: the field count and the name
// length are stored in 16 bits, the value length in 32.
constexpr std::size_t kMaxStoredFields = 256;
constexpr std::size_t kMaxNameBytes = 128;
constexpr std::size_t kMaxValueBytes = 32'768;
// Writes smaller than this are copied into the write buffer.
constexpr std::size_t kGatherBytes = 4'096;

std::unexpected<EntryIoError> io_fail(EntryIoKind kind, std::string_view text) {
  return std::unexpected(EntryIoError{kind, std::string(text) + std::string(MESSAGE_SUFFIX)});
}

// Reads errno, so it has to run before any other system call. In commit() the error is built as an
// argument, ahead of the close and unlink in discard().
std::unexpected<EntryIoError> errno_fail(std::string_view what) {
  return std::unexpected(EntryIoError{EntryIoKind::io, std::string(what) + ": " + std::strerror(errno)});
}

// Writes every byte of `lead` and then of `parts` with gathered writes: as
// few calls as the kernel allows and no copy into a buffer of our own.
EntryResult write_fully(int fd, std::string_view lead, std::span<const std::string_view> parts) {
  std::vector<iovec> pending;
  pending.reserve(parts.size() + 1);
  auto add = [&pending](std::string_view part) {
    // Empty parts are left out, so a writev that returns 0 means no progress and not an empty
    // request. The cast only satisfies iovec; writev does not modify the bytes.
    if (!part.empty()) pending.push_back({const_cast<char*>(part.data()), part.size()});
  };
  add(lead);
  for (auto part : parts) add(part);
  std::size_t first = 0;
  while (first < pending.size()) {
    // The kernel refuses more than IOV_MAX pieces in one call, so a longer list takes several
    // rounds.
    const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
    const ssize_t wrote = ::writev(fd, pending.data() + first, count);
    if (wrote < 0 && errno == EINTR) continue;
    // Zero counts as a failure too, since retrying without progress could loop forever.
    if (wrote <= 0) return errno_fail("cache file write failed");
    // A short write leaves the rest of the first unfinished part in place.
    auto left = static_cast<std::size_t>(wrote);
    while (first < pending.size() && left >= pending[first].iov_len) left -= pending[first++].iov_len;
    // With parts of 10 and 20 bytes and a write of 15, the first part is finished, 5 is left over,
    // and the second resumes 5 bytes in with 15 to go.
    if (left > 0) {
      pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
      pending[first].iov_len -= left;
    }
  }
  return {};
}

// Low byte first, whatever the machine's own byte order: 200 becomes C8 00.
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

bool is_hex_lower(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Checks the 8-4-4-4-12 shape with lower-case digits only; the version and variant digits are not
// examined.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !is_hex_lower(text.substr(i, 1))) return false;
  }
  return true;
}

// HTTP token characters (RFC 9110 tchar), in plain ASCII whatever the locale.
bool is_token_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Refuses DEL (127) and the control bytes other than tab, line breaks included. Bytes from 128 up
// pass, so UTF-8 text survives.
bool is_storable_value_byte(unsigned char c) { return c == '\t' || (c >= 32 && c <= 126) || c >= 128; }

// The one rule of what a stored field may be: the reader refuses anything
// else, so the writer must never produce it.
bool is_storable_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes &&
         std::ranges::all_of(name, [](char c) { return is_token_byte(static_cast<unsigned char>(c)); });
}

bool is_storable_value(std::string_view value) {
  return value.size() <= kMaxValueBytes &&
         std::ranges::all_of(value, [](char c) { return is_storable_value_byte(static_cast<unsigned char>(c)); });
}

bool has_name(const HeaderMap& headers, std::string_view name) { return headers.get(name).has_value(); }

// OpenSSL's one-call SHA256() looks the algorithm up in its provider tables on
// every call, which cost more than the hashing of a key; the looked-up
// algorithm is fetched once and never changes.
const EVP_MD* sha256() {
  // Initialised on the first call, thread-safely as a function-local static, and kept for the life
  // of the process. A failed fetch is kept as well, and cache_file_path then takes its fallback
  // each time.
  static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

std::string cache_file_path(std::string_view folder, std::string_view key) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  const EVP_MD* md = sha256();
  if (!md || !EVP_Digest(key.data(), key.size(), digest.data(), nullptr, md, nullptr)) {
    // The fallback computes the same digest, so a key maps to the same file whichever route was
    // taken.
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest.data());
  }
  std::string path;
  // 37 is the slash, 32 hex digits and the four characters of ".bin".
  path.reserve(folder.size() + 37);
  path.append(folder);
  path.push_back('/');
  // Only the first 16 of the 32 digest bytes are used, two digits each, high half first: 0x3A
  // gives "3a".
  for (std::size_t i = 0; i < 16; ++i) {
    path.push_back(kHex[digest[i] >> 4]);
    path.push_back(kHex[digest[i] & 0x0F]);
  }
  path.append(".bin");
  return path;
}

bool is_cache_file_name(std::string_view name) {
  // The length test comes first because substr throws when its start lies past the end of the
  // name.
  if (name.size() < 36 || !is_hex_lower(name.substr(0, 32)) || name.substr(32, 4) != ".bin") return false;
  const std::string_view rest = name.substr(36);
  if (rest.empty()) return true;
  // A temporary name adds exactly 41 characters: a dot, the 36 of the UUID and ".tmp". That is the
  // name CacheFileWriter::open builds, so the two have to change together.
  return rest.size() == 1 + 36 + 4 && rest.front() == '.' && is_uuid_text(rest.substr(1, 36)) &&
         rest.substr(37) == ".tmp";
}

namespace {

// Checked in full before a byte is appended, so a refusal writes nothing.
EntryResult check_entry_header(std::uint16_t status, const HeaderMap& headers) {
  if (status != 200 || has_name(headers, "content-range") || has_name(headers, "set-cookie")) {
    return io_fail(EntryIoKind::other, "response is not a complete shared cache entry");
  }
  if (headers.size() > kMaxStoredFields) return io_fail(EntryIoKind::invalid_input, "too many headers");
  for (const auto& field : headers.fields()) {
    if (!is_storable_name(field.name)) return io_fail(EntryIoKind::invalid_input, "header name cannot be stored");
    if (!is_storable_value(field.value)) return io_fail(EntryIoKind::invalid_input, "header value cannot be stored");
  }
  return {};
}

}  // namespace

EntryResult write_entry_header(std::string& sink, std::uint16_t status, const HeaderMap& headers) {
  if (auto checked = check_entry_header(status, headers); !checked) return checked;
  // One field "etag: abc" makes a 17-byte block: 2 for the status, 2 for the count, then 2 + 4 for
  // the name and 4 + 3 for the value. The narrowing casts lose nothing, since the check above has
  // bounded every size.
  put_u16(sink, 200);
  put_u16(sink, static_cast<std::uint16_t>(headers.size()));
  for (const auto& field : headers.fields()) {
    put_u16(sink, static_cast<std::uint16_t>(field.name.size()));
    sink.append(field.name);
    put_u32(sink, static_cast<std::uint32_t>(field.value.size()));
    sink.append(field.value);
  }
  return {};
}

// --- reading ----------------------------------------------------------------

BufferedFile::BufferedFile(BufferedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), consumed_(other.consumed_) {}

BufferedFile& BufferedFile::operator=(BufferedFile&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is about to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    consumed_ = other.consumed_;
  }
  return *this;
}

BufferedFile::~BufferedFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Copies from the buffer and refills it only once it is used up, so one request may span several
// reads. On failure `out` may already hold part of the data. A count of 0 succeeds without
// touching the file.
bool BufferedFile::read_exact(char* out, std::size_t count) {
  while (count > 0) {
    if (consumed_ == buffer_.size()) {
      buffer_.resize(kReadBufferBytes);
      consumed_ = 0;
      ssize_t got;
      do {
        got = ::read(fd_, buffer_.data(), buffer_.size());
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        // Empties the buffer, which was resized for the read, so that its filler bytes are not
        // taken for file data.
        buffer_.clear();
        return false;
      }
      buffer_.resize(static_cast<std::size_t>(got));
    }
    const std::size_t take = std::min(count, buffer_.size() - consumed_);
    std::memcpy(out, buffer_.data() + consumed_, take);
    consumed_ += take;
    out += take;
    count -= take;
  }
  return true;
}

// After a 17-byte header block and one read of 8,192 bytes, the offset is 8,192 with 8,175 unread,
// which gives 17. Nothing is returned when the descriptor cannot seek or its offset is smaller
// than the unread count, where the subtraction would wrap.
std::optional<std::uint64_t> BufferedFile::position() const {
  const off_t offset = ::lseek(fd_, 0, SEEK_CUR);
  const std::size_t unread = buffer_.size() - consumed_;
  if (offset < 0 || static_cast<std::uint64_t>(offset) < unread) return std::nullopt;
  return static_cast<std::uint64_t>(offset) - unread;
}

// The descriptor's own offset stays behind the dropped bytes, so a caller who needs the logical
// position has to ask position() first.
int BufferedFile::release() {
  buffer_.clear();
  consumed_ = 0;
  return std::exchange(fd_, -1);
}

namespace {

std::optional<std::uint16_t> read_u16(BufferedFile& file) {
  unsigned char b[2];
  if (!file.read_exact(reinterpret_cast<char*>(b), 2)) return std::nullopt;
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::optional<std::uint32_t> read_u32(BufferedFile& file) {
  unsigned char b[4];
  if (!file.read_exact(reinterpret_cast<char*>(b), 4)) return std::nullopt;
  // Widened to unsigned before shifting: a top byte of 128 or more shifted by 24 would not fit a
  // signed int.
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Allocates the full size before reading, so callers check a length taken from the file against
// its limit first.
std::optional<std::string> read_text(BufferedFile& file, std::size_t size) {
  std::string text(size, '\0');
  if (size > 0 && !file.read_exact(text.data(), size)) return std::nullopt;
  return text;
}

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
}

}  // namespace

std::optional<EntryHeader> read_entry_header(BufferedFile& file) {
  auto status = read_u16(file);
  auto count = status ? read_u16(file) : std::nullopt;
  // A missing status also ends here, because the count is then not read and stays empty.
  if (!count || *count > kMaxStoredFields) return std::nullopt;
  EntryHeader entry{*status, {}};
  for (std::uint16_t i = 0; i < *count; ++i) {
    auto name_length = read_u16(file);
    if (!name_length || *name_length == 0 || *name_length > kMaxNameBytes) return std::nullopt;
    auto name = read_text(file, *name_length);
    if (!name || !is_storable_name(*name)) return std::nullopt;
    auto value_length = read_u32(file);
    if (!value_length || *value_length > kMaxValueBytes) return std::nullopt;
    auto value = read_text(file, *value_length);
    if (!value || !is_storable_value(*value)) return std::nullopt;
    // Lowered before being added, so the checks below find a field that was stored as
    // "Content-Range".
    lower_ascii(*name);
    entry.headers.add(std::move(*name), std::move(*value));
  }
  if (entry.status != 200 || has_name(entry.headers, "content-range") || has_name(entry.headers, "set-cookie")) {
    return std::nullopt;
  }
  return entry;
}

// --- writing ----------------------------------------------------------------

std::optional<std::string> random_uuid() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted, hence the loop; any other
    // failure gives up rather than use a partly filled array.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  // Sets the version digit to 4 and the top two bits of byte 8 to binary 10: 0x9C becomes 0x4C,
  // and 0xF3 becomes 0xB3.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

CacheFileWriter::CacheFileWriter(int fd, std::string temporary_path, std::string final_path)
    : fd_(fd), temporary_path_(std::move(temporary_path)), final_path_(std::move(final_path)) {}

// The source is left without a descriptor and marked committed, so its destructor neither closes
// the file nor unlinks the path that now belongs to this writer.
CacheFileWriter::CacheFileWriter(CacheFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      written_(other.written_),
      temporary_path_(std::move(other.temporary_path_)),
      final_path_(std::move(other.final_path_)),
      committed_(std::exchange(other.committed_, true)) {}

CacheFileWriter& CacheFileWriter::operator=(CacheFileWriter&& other) noexcept {
  if (this != &other) {
    // The entry this writer was still building is given up first: its file is closed and its
    // temporary name removed.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    written_ = other.written_;
    temporary_path_ = std::move(other.temporary_path_);
    final_path_ = std::move(other.final_path_);
    committed_ = std::exchange(other.committed_, true);
  }
  return *this;
}

CacheFileWriter::~CacheFileWriter() { discard(); }

// Can be called repeatedly: each step clears the state it acted on. After a successful commit it
// does nothing, as the descriptor is gone and the flag is set.
void CacheFileWriter::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!committed_ && !temporary_path_.empty()) ::unlink(temporary_path_.c_str());
  committed_ = true;  // nothing left to remove
}

std::optional<CacheFileWriter> CacheFileWriter::open(std::string final_path, const HeaderMap& headers) {
  // Without a random name there is no safe temporary file: no disk copy.
  auto uuid = random_uuid();
  if (!uuid) return std::nullopt;
  // Placed in the same folder as the final path, which keeps the rename within one directory.
  std::string temporary_path = final_path + "." + *uuid + ".tmp";
  // O_EXCL and O_NOFOLLOW: never write through a planted file or link. The
  // entry holds what the user watched: theirs alone, whatever the umask.
  const int fd = ::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        platform::sys::kPrivateFileMode);
  if (fd < 0) return std::nullopt;
  // From here on the writer owns both descriptor and file, so an early return cleans up through
  // its destructor.
  CacheFileWriter writer(fd, std::move(temporary_path), std::move(final_path));
  if (!write_entry_header(writer.buffer_, 200, headers)) return std::nullopt;  // the drop removes the file
  return writer;
}

EntryResult CacheFileWriter::flush_buffer() { return write_parts({}); }

EntryResult CacheFileWriter::write(std::string_view bytes) {
  const std::string_view parts[] = {bytes};
  return write_parts(parts);
}

// With 262,000 bytes buffered, 200 more would pass the 262,144 limit, so both go to the file
// together. A 5,000-byte piece goes out directly behind whatever is buffered. An empty list skips
// the buffering branch, which is what makes flush_buffer() a flush.
EntryResult CacheFileWriter::write_parts(std::span<const std::string_view> parts) {
  if (fd_ < 0) return io_fail(EntryIoKind::broken_pipe, "stream cache writer is closed");
  std::size_t adding = 0;
  for (auto part : parts) adding += part.size();
  // Small pieces gather in the buffer; larger ones go straight out, with
  // what is buffered in front of them, rather than being copied.
  if (!parts.empty() && adding < kGatherBytes && buffer_.size() + adding < kWriteBufferBytes) {
    for (auto part : parts) buffer_.append(part);
    return {};
  }
  auto written = write_fully(fd_, buffer_, parts);
  // Counted before the buffer is cleared, as its size is part of the sum; until then size() counts
  // those bytes as buffered.
  if (written) written_ += buffer_.size() + adding;
  buffer_.clear();
  return written;
}

EntryResult CacheFileWriter::commit(DiskReservation* reservation) {
  if (fd_ < 0) return io_fail(EntryIoKind::broken_pipe, "stream cache writer is closed");
  auto failed = [this](EntryIoError error) {
    discard();
    return std::unexpected(std::move(error));
  };
  // Has to come before the fstat, which would otherwise miss the bytes still buffered.
  if (auto flushed = flush_buffer(); !flushed) return failed(flushed.error());
  std::uint64_t file_bytes = 0;
  if (reservation) {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return failed(errno_fail("cache file stat failed").error());
    file_bytes = static_cast<std::uint64_t>(info.st_size);
    // A file exactly as large as its reservation is accepted; one byte more is refused before the
    // final name is touched.
    if (file_bytes > reservation->bytes()) {
      return failed(io_fail(EntryIoKind::over_budget, "cache entry outgrew its disk reservation").error());
    }
  }
  // Closed before the rename because close can still report a write error. The member is set to -1
  // first, so discard() cannot close the same number twice.
  if (::close(std::exchange(fd_, -1)) != 0) return failed(errno_fail("cache file close failed").error());
  if (::rename(temporary_path_.c_str(), final_path_.c_str()) != 0) {
    return failed(errno_fail("cache file rename failed").error());
  }
  committed_ = true;
  // Settled with the measured size, and only after the rename, so a failed commit leaves the
  // reservation unsettled.
  if (reservation) reservation->settle(file_bytes);
  return {};
}

}  // namespace velto::segments
