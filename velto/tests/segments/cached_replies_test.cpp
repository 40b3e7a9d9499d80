/*
 * Builds cache entries by hand, in memory or as a file on disk, and checks the HTTP replies made
 * from them: status, headers, body kind and counters. The request headers and the statistics
 * belong to the fixture, so within one test a Range stays set until it is replaced and the
 * counters add up over the calls. The disk fixture extends the memory one and writes real entry
 * files, because its replies refer to a region of an open file instead of holding bytes.
 */
#include "velto/src/segments/cached_replies.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "velto/tests/support/temp_folder.hpp"

namespace {

namespace http = platform::http;
using namespace velto::segments;
using namespace std::chrono;
using disk_test::TempFolder;
using disk_test::write_file;

// A fixed clock makes ages exact: an entry dated 30 s before it must report an age of 30.
const SystemTime kNow = sys_days{2024y / 3 / 14} + 12h;

velto::SharedReply memory_entry(std::string body, std::uint16_t status = 200, std::string type = "application/octet-stream") {
  auto reply = std::make_shared<velto::CachedReply>();
  reply->status = status;
  reply->headers.add("content-type", type);
  reply->headers.add("content-length", std::to_string(body.size()));
  reply->headers.add("date", format_http_date(kNow - 30s));
  reply->headers.add("cache-control", "public, max-age=600");
  // The body is moved last, since content-length above still needs its size.
  reply->body = std::move(body);
  return reply;
}

std::string body_of(const http::Response& reply) {
  if (auto* bytes = std::get_if<std::string>(&reply.body)) return *bytes;
  if (auto* shared = std::get_if<http::StaticBody>(&reply.body)) {
    return std::string(reinterpret_cast<const char*>(shared->bytes.data()), shared->bytes.size());
  }
  // Other body kinds give a marker text, so a check for an empty body cannot pass by accident.
  return "<other body>";
}

struct Replies : ::testing::Test {
  velto::StreamStats stats;
  RequestHeaders headers;
  http::Response memory(const velto::SharedReply& entry, http::Verb method = http::Verb::get,
                        CacheStatus status = CacheStatus::Hit) {
    return respond_from_memory(entry, ClientRequest{method, headers}, status, stats, kNow);
  }
};

TEST_F(Replies, MemoryHitSharesTheBodyAndRefreshesItsHeaders) {
  std::string ts(376, '\x11');
  // Two sync bytes 188 apart let the reply's type be read from the body, overriding the stored
  // application/octet-stream.
  ts[0] = ts[188] = 0x47;
  auto entry = memory_entry(ts);
  auto reply = memory(entry);
  EXPECT_EQ(reply.status(), http::Status::ok);
  EXPECT_EQ(reply.header("content-type"), "video/mp2t");
  EXPECT_EQ(reply.header("age"), "30");
  EXPECT_EQ(reply.header("X-Cache"), "HIT");
  EXPECT_EQ(reply.header("accept-ranges"), "bytes");
  EXPECT_EQ(reply.header("content-length"), "376");
  auto* shared = std::get_if<http::StaticBody>(&reply.body);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(reinterpret_cast<const char*>(shared->bytes.data()), entry->body.data());  // no copy
  // Bytes are counted when the reply is built, before anything is sent.
  EXPECT_EQ(stats.bytes_served.load(), 376u);
  EXPECT_EQ(stats.range_requests.load(), 0u);
}

TEST_F(Replies, MemoryRangesAnswer206Or416) {
  auto entry = memory_entry(std::string(1000, 'b'));
  // The entry is shared as const, but the object itself was created non-const, so writing through
  // the cast is allowed. The repeating alphabet exposes a wrong offset: byte 500 is 'g', since 500
  // % 26 is 6, and its neighbours differ.
  for (int i = 0; i < 1000; ++i) const_cast<std::string&>(entry->body)[i] = static_cast<char>('a' + i % 26);
  headers.set("range", "bytes=-500");
  auto tail = memory(entry, http::Verb::get, CacheStatus::Coalesced);
  EXPECT_EQ(tail.status(), http::Status::partial_content);
  EXPECT_EQ(tail.header("content-range"), "bytes 500-999/1000");
  EXPECT_EQ(tail.header("content-length"), "500");
  EXPECT_EQ(tail.header("X-Cache"), "COALESCED");
  EXPECT_EQ(body_of(tail), entry->body.substr(500));

  headers.set("range", "bytes=1000-");
  auto refused = memory(entry);
  EXPECT_EQ(refused.status(), http::Status::range_not_satisfiable);
  EXPECT_EQ(refused.header("content-range"), "bytes */1000");
  // Two headers more than range_not_satisfiable sets by itself.
  EXPECT_EQ(std::distance(refused.head.begin(), refused.head.end()), 3);
  EXPECT_EQ(body_of(refused), "");
  // The refused range counts as well as the one that was served.
  EXPECT_EQ(stats.range_requests.load(), 2u);

  // A value that is not visible ASCII is ignored: the whole body with 200.
  headers.set("range", "bytes=0-1\xE9");
  auto whole = memory(entry);
  EXPECT_EQ(whole.status(), http::Status::ok);
  EXPECT_EQ(whole.header("content-length"), "1000");

  headers.set("range", "bytes=0-");
  // An empty body has no byte 0, so even an open range from the start is refused.
  EXPECT_EQ(memory(memory_entry("")).status(), http::Status::range_not_satisfiable);
}

TEST_F(Replies, MemoryHeadAndOtherStatuses) {
  auto entry = memory_entry(std::string(1000, 'x'));
  auto head = memory(entry, http::Verb::head);
  // A HEAD reply announces the length a GET would have, yet sends and counts nothing.
  EXPECT_EQ(head.header("content-length"), "1000");
  EXPECT_EQ(body_of(head), "");
  EXPECT_EQ(stats.bytes_served.load(), 0u);

  headers.set("range", "bytes=0-9");
  // Were the range applied, 0-9 would be clamped to the four bytes of this body and answered with
  // 206.
  auto gone = memory(memory_entry("gone", 410));
  EXPECT_EQ(gone.status(), http::Status::gone);  // ranges only apply to a 200 entry
  EXPECT_EQ(body_of(gone), "gone");
}

struct DiskReplies : Replies {
  TempFolder folder;

  // Writes one file holding the header block followed by the body, and opens it as the cache would
  // hand it over. The `headers` parameter hides the fixture's request headers; these are the
  // stored ones.
  DiskCacheEntry disk_entry(const std::string& body, HeaderMap headers = {}) {
    std::string block;
    EXPECT_TRUE(write_entry_header(block, 200, headers));
    const auto path = folder.path() / "entry.bin";
    write_file(path, block + body);
    DiskCacheEntry entry{std::move(headers), BufferedFile(::open(path.c_str(), O_RDONLY)), block.size(),
                         body.size(), 200};
    // Set after the block was written, so only the entry in memory carries the length, and it
    // counts the body without the block.
    entry.headers.set("content-length", std::to_string(body.size()));
    return entry;
  }

  std::expected<http::Response, velto::StreamErrorKind> disk(DiskCacheEntry entry, http::Verb method = http::Verb::get) {
    return respond_from_disk(std::move(entry), ClientRequest{method, headers}, CacheStatus::Disk, stats, kNow);
  }
};

TEST_F(DiskReplies, SendsTheFileRegionFromTheBodyOffset) {
  HeaderMap stored;
  stored.add("content-type", "application/octet-stream");
  stored.add("date", format_http_date(kNow - 7s));
  auto entry = disk_entry("0123456789", stored);
  entry.headers.add("content-range", "bytes 0-1/2");  // never sent from a cache
  // Read now, because the entry is moved into the reply below.
  const auto header_length = entry.header_length;
  headers.set("range", "bytes=2-5");
  auto reply = disk(std::move(entry));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status(), http::Status::partial_content);
  EXPECT_EQ(reply->header("content-range"), "bytes 2-5/10");
  EXPECT_EQ(reply->header("content-length"), "4");
  EXPECT_EQ(reply->header("content-type"), "application/octet-stream");  // not sniffed on this road
  EXPECT_EQ(reply->header("age"), "7");
  EXPECT_EQ(reply->header("X-Cache"), "DISK");
  // The stored content-range must be replaced by the new one, not sent beside it.
  EXPECT_EQ(reply->head.count("content-range"), 1u);
  auto* region = std::get_if<http::FileBody>(&reply->body);
  ASSERT_NE(region, nullptr);
  // The range counts from the start of the body, so the file offset is the header block's length
  // plus 2.
  EXPECT_EQ(region->offset, header_length + 2);
  EXPECT_EQ(region->length, 4u);
  // Four bytes are read; the fifth stays zero and ends the string for the comparison.
  char bytes[5]{};
  ASSERT_EQ(::pread(region->file->fd(), bytes, 4, static_cast<off_t>(region->offset)), 4);
  EXPECT_STREQ(bytes, "2345");
  // Unlike a reply from memory, building one from disk does not count its bytes.
  EXPECT_EQ(stats.bytes_served.load(), 0u);
}

TEST_F(DiskReplies, EmptyBodiesHeadAndRefusedRanges) {
  auto empty = disk(disk_entry(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status(), http::Status::ok);
  EXPECT_EQ(empty->header("content-length"), "0");
  EXPECT_EQ(empty->body_length(), 0u);

  auto head = disk(disk_entry("0123456789"), http::Verb::head);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("content-length"), "10");
  EXPECT_EQ(head->body_length(), 0u);

  // Byte 10 is the first one past a body of ten, whose last is 9.
  headers.set("range", "bytes=10-");
  auto refused = disk(disk_entry("0123456789"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status(), http::Status::range_not_satisfiable);
  EXPECT_EQ(refused->header("content-range"), "bytes */10");
  // Only the last of the three requests carried a Range.
  EXPECT_EQ(stats.range_requests.load(), 1u);
}

TEST(CacheKey, NamesProviderModeAndUrlWithoutEscaping) {
  // The mode is part of the key, so stripped and raw bodies of one address never share an entry.
  // The space in the address stays as it is.
  EXPECT_EQ(segment_cache_key(velto::StreamProvider::Megaplay, true, "https://cdn.fake-media.net/a b.ts"),
            "anikoto:v2:megaplay:stripped:https://cdn.fake-media.net/a b.ts");
  // The key names this provider just "framex", without the rest of its enum name.
  EXPECT_EQ(segment_cache_key(velto::StreamProvider::FramexMovie3, false, "u"), "anikoto:v2:framex:raw:u");
  EXPECT_EQ(cache_status_text(CacheStatus::Coalesced), "COALESCED");
}

}  // namespace
