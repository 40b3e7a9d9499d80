/*
 * Runs one input through the HTTP caching code in two readings: as upstream header lines, and as
 * the raw bytes of a stored entry file. The header lines become one HeaderMap, whose values go to
 * the date and retry-delay readers and which then serves both the rule checks and the
 * write-and-read-back of an entry header. A broken property ends in require, while a result cast
 * to void is checked for nothing beyond the call returning. The checks share no mutable state, so
 * an input gives the same outcome whatever ran before it.
 */
#include "velto/src/disk_cache/cache_rules.hpp"
#include "velto/src/disk_cache/entry_file.hpp"
#include "velto/src/upstream/http_date.hpp"
#include "velto/src/upstream/request_step.hpp"
#include "velto/tests/fuzz/entries.hpp"
#include "velto/tests/fuzz/invariant.hpp"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

namespace velto::fuzz {
namespace {

using namespace std::chrono;
using segments::HeaderMap;

// One field per line, split at the first ':' with the blanks around the
// value dropped, as the client hands fields over.
HeaderMap header_lines(std::string_view text) {
  HeaderMap headers;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; npos + 1 would wrap to 0, remove nothing and loop forever,
    // so the rest is dropped instead.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    // "abc" and ":x" add no field, while "a:" adds one with an empty value. Later colons stay in
    // the value, as in "date: 10:20".
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ') || value.starts_with('\t')) value.remove_prefix(1);
    while (value.ends_with(' ') || value.ends_with('\t')) value.remove_suffix(1);
    headers.add(std::string(line.substr(0, colon)), std::string(value));
  }
  return headers;
}

// A fixed clock keeps a failing input failing when it is replayed.
constexpr system_clock::time_point kNow = system_clock::time_point{seconds{1'765'000'000}};

void check_value(std::string_view value) {
  (void)upstream::parse_http_date(value, kNow);
  if (const auto date = upstream::parse_cache_date(value)) {
    // A date the caches accept is one they can write and read back.
    const auto again = upstream::parse_cache_date(upstream::format_http_date(*date));
    require(again.has_value(), "a cache date whose own form is refused");
    // Compared in whole seconds, the finest unit an HTTP date can carry.
    require(time_point_cast<seconds>(*again) == time_point_cast<seconds>(*date), "a cache date that moves");
  }
  // At cap 0 an answer must be absent or 0; 601 breaks the cap of 600 but fits the largest one.
  for (const std::uint64_t cap : std::array<std::uint64_t, 3>{0, 600, ~std::uint64_t{0}}) {
    const auto units = upstream::retry_after_units(value, cap);
    require(!units || *units <= cap, "a retry delay past its cap");
  }
}

void check_rules(const HeaderMap& headers) {
  for (const std::uint64_t cap : std::array<std::uint64_t, 3>{0, 86'400, segments::kNoCap}) {
    const auto lifetime = segments::freshness_lifetime(headers, cap);
    require(!lifetime || *lifetime <= cap, "a lifetime past its cap");
  }
  (void)segments::current_age(headers, kNow, {5, 999'999'999});
  (void)segments::current_age(headers, system_clock::time_point{}, {});
  (void)segments::is_storable_response(headers);
  // Keeping headers may drop fields but must not add or split them.
  const HeaderMap kept = segments::retain_stored_headers(headers);
  require(kept.size() <= headers.size(), "more kept headers than given");
}

// A memory file holding `bytes`, positioned at its start.
int memory_file(std::string_view bytes) {
  const int fd = ::memfd_create("fuzz-entry", MFD_CLOEXEC);
  require(fd >= 0, "no memory file");
  // A write may take fewer bytes than asked, so the loop resumes at done. Empty input skips it and
  // leaves an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    require(n > 0, "a memory file write failed");
    done += static_cast<std::size_t>(n);
  }
  // Writing left the offset at the end, where a reader would find nothing.
  require(::lseek(fd, 0, SEEK_SET) == 0, "a memory file that cannot rewind");
  return fd;
}

std::optional<segments::EntryHeader> read_block(std::string_view bytes, std::uint64_t* position = nullptr) {
  segments::BufferedFile file(memory_file(bytes));
  auto header = segments::read_entry_header(file);
  // An unknown position becomes the largest value, which then fails the bound in check_entry
  // rather than passing unnoticed.
  if (header && position != nullptr) *position = file.position().value_or(~0ull);
  return header;
}

// Order counts, and repeated names are compared pair by pair.
bool same_fields(const HeaderMap& a, const HeaderMap& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.fields()[i].name != b.fields()[i].name || a.fields()[i].value != b.fields()[i].value) return false;
  }
  return true;
}

HeaderMap with_lower_names(const HeaderMap& headers) {
  HeaderMap lowered;
  for (const auto& field : headers.fields()) {
    std::string name = field.name;
    // Folds ASCII letters alone, independent of the locale; other bytes stay as they are.
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    lowered.add(std::move(name), field.value);
  }
  return lowered;
}

// The stored file: whatever the disk holds reads as an entry or as none, and
// every block the writer makes reads back as it was (names in lower case); a
// block it refuses leaves nothing behind.
void check_entry(std::string_view bytes, const HeaderMap& headers) {
  std::uint64_t position = 0;
  // Equality is allowed: an entry with an empty body starts it exactly at the end of the file.
  if (read_block(bytes, &position)) require(position <= bytes.size(), "an entry body that starts past the file");

  std::string block;
  if (!segments::write_entry_header(block, 200, headers)) {
    require(block.empty(), "a refused entry header that left bytes");
    return;
  }
  // Bytes after the block stand in for a body, so the header has to read back with more data
  // behind it.
  const auto back = read_block(block + "body");
  require(back.has_value(), "a written entry header that does not read back");
  require(back->status == 200 && same_fields(back->headers, with_lower_names(headers)),
          "an entry header that reads back changed");
}

}  // namespace

int cache_headers(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const HeaderMap headers = header_lines(text);
  for (const auto& field : headers.fields()) check_value(field.value);
  // The whole input is also tried as one value, which brings the readers line breaks and outer
  // blanks that header_lines strips.
  check_value(text);
  check_rules(headers);
  check_entry(text, headers);
  return 0;
}

}  // namespace velto::fuzz

#ifdef NALVO_FUZZ_CACHE_HEADERS
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return velto::fuzz::cache_headers(data, size);
}
#endif
