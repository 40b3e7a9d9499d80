/*
 * Checks the format of a cache entry file from both ends, and the writer that puts such files in
 * place. An entry is a 16-bit status and a 16-bit field count, then for each field a 16-bit name
 * length, the name, a 32-bit value length and the value, with the body right behind; numbers are
 * stored low byte first. Helpers build these bytes by hand, so the reader can be given blocks that
 * the real writer refuses. The file writer works under a temporary name and gives the entry its
 * final name only on commit.
 */
#include "velto/src/disk_cache/entry_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "velto/tests/support/temp_folder.hpp"

namespace {

using namespace velto::segments;
using disk_test::read_file;
using disk_test::TempFolder;
using disk_test::write_file;

// Keeps the order of the fields and repeated names, both of which the tests compare.
HeaderMap map(std::vector<std::pair<std::string, std::string>> fields) {
  HeaderMap headers;
  for (auto& [name, value] : fields) headers.add(name, value);
  return headers;
}

// The real writer's output for status 200, used where the fields are valid; raw_block() covers
// those the writer refuses.
std::string block(const HeaderMap& headers) {
  std::string bytes;
  EXPECT_TRUE(write_entry_header(bytes, 200, headers));
  return bytes;
}

// Hand-made header blocks: what a corrupt or foreign file could hold.
std::string u16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Low byte first: 32,769 is 0x8001 and becomes the bytes 01 80 00 00.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}
// One field as stored. The lengths count bytes, with no terminator after the name or the value. A
// name must stay under 65,536 bytes here, as u16() keeps only the low 16 bits.
std::string pair(const std::string& name, const std::string& value) {
  return u16(static_cast<unsigned>(name.size())) + name + u32(static_cast<std::uint32_t>(value.size())) + value;
}

// Puts the bytes in a file and reads the header block back, replacing the file of the call before.
// With `body` given, it also collects what follows the block, which shows where the reader left
// the file. When the header is refused, `body` is left as it was.
std::optional<EntryHeader> read_back(const TempFolder& folder, const std::string& bytes, std::string* body = nullptr) {
  const auto path = folder.path() / "entry";
  write_file(path, bytes);
  BufferedFile file(::open(path.c_str(), O_RDONLY));
  auto header = read_entry_header(file);
  if (header && body) {
    // The whole file is the upper bound for the body; the final resize cuts it to what was read.
    // Reading one byte per call makes the first failure mark the exact end of the file.
    body->resize(bytes.size());
    std::size_t got = 0;
    while (got < bytes.size() && file.read_exact(body->data() + got, 1)) ++got;
    body->resize(got);
  }
  return header;
}

TEST(CacheFilePath, IsTheFirstHalfOfTheKeysDigest) {
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad
  EXPECT_EQ(cache_file_path("/c", "abc"), "/c/ba7816bf8f01cfea414140de5dae2223.bin");
  const std::string long_key(10'000, 'k');
  // 37 is the slash, 32 digits and ".bin": 1 + 32 + 4. The name does not grow with the key.
  EXPECT_EQ(cache_file_path("/data/cache/stream", long_key).size(), std::string("/data/cache/stream").size() + 37);
}

TEST(CacheFileName, MatchesOnlyEntriesAndTheirTemporaryFiles) {
  const std::string entry = "ba7816bf8f01cfea414140de5dae2223.bin";
  EXPECT_TRUE(is_cache_file_name(entry));
  EXPECT_TRUE(is_cache_file_name(entry + ".0f8fad5b-d9cb-469f-a165-70867728950e.tmp"));
  // Near misses: upper-case digits, a temporary name without its UUID or with an upper-case one,
  // 31 digits, and a character after the extension.
  for (std::string other : {std::string("notes.txt"), std::string("BA7816BF8F01CFEA414140DE5DAE2223.bin"),
                            entry + ".tmp", entry + ".0F8FAD5B-D9CB-469F-A165-70867728950E.tmp",
                            entry.substr(1), std::string("abc.tmp"), entry + "x"}) {
    EXPECT_FALSE(is_cache_file_name(other)) << other;
  }
}

TEST(EntryHeader, HasAFixedByteLayout) {
  // 200 is 0x00C8, so C8 comes first; a count of zero follows, and a block without fields is just
  // these 4 bytes.
  EXPECT_EQ(block({}), std::string("\xC8\x00\x00\x00", 4));
  const std::string expected = std::string("\xC8\x00\x02\x00", 4) + pair("age", "5") + pair("etag", "\"x\"");
  EXPECT_EQ(block(map({{"age", "5"}, {"etag", "\"x\""}})), expected);
}

TEST(EntryHeader, RoundTripsRepeatedNamesAndEmptyBodies) {
  TempFolder folder;
  std::string body;
  // Repeated names must come back as two fields in their order, not merged. Reading exactly "BODY"
  // afterwards shows that the reader stops at the end of the block.
  auto header = read_back(folder, block(map({{"cache-control", "a"}, {"cache-control", "b"}})) + "BODY", &body);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->status, 200);
  ASSERT_EQ(header->headers.size(), 2u);
  EXPECT_EQ(header->headers.fields()[1].value, "b");
  EXPECT_EQ(body, "BODY");
  // `body` still holds "BODY" from the first read, so the empty result below shows that it was
  // really replaced.
  auto empty = read_back(folder, block({}), &body);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->headers.empty());
  EXPECT_EQ(body, "");
}

TEST(EntryHeader, WriterRefusesIncompleteReplies) {
  std::string sink;
  // A reply that may not be stored is refused with the kind `other`; fields that are malformed or
  // too large give `invalid_input` in the table test below.
  auto refused = write_entry_header(sink, 206, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EntryIoKind::other);
  EXPECT_EQ(refused.error().message, "response is not a complete shared cache entry... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E");
  EXPECT_FALSE(write_entry_header(sink, 200, map({{"set-cookie", "a=b"}})));
  EXPECT_FALSE(write_entry_header(sink, 200, map({{"content-range", "bytes 0-1/2"}})));
  // One sink served all three refusals, so not one of them wrote even the first bytes of a block.
  EXPECT_TRUE(sink.empty());
}

// The header block as the format lays it out, whatever the fields hold: what
// another writer, or an older one, could have left on disk.
std::string raw_block(const HeaderMap& headers) {
  // Checks nothing, unlike write_entry_header(), so it can lay out fields that function refuses.
  std::string bytes = u16(200) + u16(static_cast<unsigned>(headers.size()));
  for (const auto& field : headers.fields()) bytes += pair(field.name, field.value);
  return bytes;
}

// A field takes only 2 + 1 + 4 + 1 = 8 bytes, so 257 of them come to about 2 KiB and are refused
// for their number, not their size.
HeaderMap repeated(std::size_t count) {
  HeaderMap headers;
  for (std::size_t i = 0; i < count; ++i) headers.add("x", "y");
  return headers;
}

// Plain pairs compare with == and keep order and duplicates, so two header sets are equal only
// field by field.
std::vector<std::pair<std::string, std::string>> fields_of(const HeaderMap& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& field : headers.fields()) out.emplace_back(field.name, field.value);
  return out;
}

// Whatever the writer accepts reads back as written (names in lower case);
// whatever the reader refuses, the writer refuses too, writing nothing. An
// entry the reader refuses would be stored only to be fetched again.
TEST(EntryHeader, TheWriterStoresExactlyWhatTheReaderReads) {
  // The punctuation that HTTP allows in a field name besides letters and digits.
  std::string token_marks = "!#$%&'*+-.^_`|~";
  struct Case {
    const char* name;
    HeaderMap headers;
    HeaderMap read;  // as the reader gives it back; unused when refused
    bool stored;
  };
  // Each limit is tried on both sides: 256 and 257 fields, names of 128 and 129 bytes, values of
  // 32,768 and 32,769 bytes. Names must be HTTP tokens. Values are looser: they may be empty and
  // hold tabs or bytes from 0x80 up, but not the control bytes tried here.
  const Case cases[] = {
      {"no fields", {}, {}, true},
      {"256 fields", repeated(256), repeated(256), true},
      {"257 fields", repeated(257), {}, false},
      {"128-byte name", map({{std::string(128, 'n'), "v"}}), map({{std::string(128, 'n'), "v"}}), true},
      {"129-byte name", map({{std::string(129, 'n'), "v"}}), {}, false},
      {"32 KiB value", map({{"v", std::string(32'768, 'v')}}), map({{"v", std::string(32'768, 'v')}}), true},
      {"value past 32 KiB", map({{"v", std::string(32'769, 'v')}}), {}, false},
      {"mixed-case name", map({{"Content-Type", "video/MP2T"}}), map({{"content-type", "video/MP2T"}}), true},
      {"every token mark", map({{"x" + token_marks, "1"}}), map({{"x" + token_marks, "1"}}), true},
      {"empty value and tab", map({{"a", ""}, {"b", "x\ty"}}), map({{"a", ""}, {"b", "x\ty"}}), true},
      {"Latin-1 value byte", map({{"a", "caf\xE9"}}), map({{"a", "caf\xE9"}}), true},
      {"UTF-8 value", map({{"a", "caf\xC3\xA9"}}), map({{"a", "caf\xC3\xA9"}}), true},
      {"empty name", map({{"", "v"}}), {}, false},
      {"space in name", map({{"bad name", "v"}}), {}, false},
      {"colon in name", map({{"a:b", "v"}}), {}, false},
      {"NUL in name", map({{std::string("a\0b", 3), "v"}}), {}, false},
      {"UTF-8 name", map({{"caf\xC3\xA9", "v"}}), {}, false},
      {"high byte in name", map({{"n\xFF", "v"}}), {}, false},
      {"line feed in value", map({{"a", "line\nfeed"}}), {}, false},
      {"carriage return in value", map({{"a", "x\r"}}), {}, false},
      {"NUL in value", map({{"a", std::string("x\0y", 3)}}), {}, false},
      {"DEL in value", map({{"a", "del\x7F"}}), {}, false},
      {"one bad field among good ones", map({{"etag", "\"x\""}, {"a", "\x01"}}), {}, false},
  };
  TempFolder folder;
  for (const auto& c : cases) {
    // Starting with content shows two things: an accepted block is appended to what is there, and
    // a refused one leaves the string untouched.
    std::string sink = "kept";
    auto written = write_entry_header(sink, 200, c.headers);
    if (c.stored) {
      ASSERT_TRUE(written) << c.name << ": " << written.error().message;
      EXPECT_EQ(sink, "kept" + raw_block(c.headers)) << c.name;  // the layout is unchanged
      // Skips the 4 bytes of "kept", which are not part of the block.
      auto back = read_back(folder, sink.substr(4));
      ASSERT_TRUE(back) << c.name;
      EXPECT_EQ(fields_of(back->headers), fields_of(c.read)) << c.name;
    } else {
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error().kind, EntryIoKind::invalid_input) << c.name;
      EXPECT_EQ(sink, "kept") << c.name;
      // The writer produced nothing to read, so the same fields are laid out by hand to show that
      // the reader refuses them as well.
      EXPECT_FALSE(read_back(folder, raw_block(c.headers))) << c.name;
    }
  }
}

TEST(EntryHeader, CorruptBlocksAreNoEntry) {
  TempFolder folder;
  const std::string status = u16(200);
  // An accepted block comes first: a mixed-case name is read in lower case and a byte that is not
  // valid UTF-8 is kept in the value. Neither is thus what makes the blocks below fail.
  auto header = read_back(folder, status + u16(1) + pair("Content-Type", "caf\xE9"));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->headers.fields()[0].name, "content-type");
  EXPECT_EQ(header->headers.fields()[0].value, "caf\xE9");

  // 4 + 8 + 8 = 20 bytes, cut at each length from 0 to 19. The cut after 12 bytes ends cleanly
  // behind the first field and must fail all the same, because the count promises two.
  const std::string whole = status + u16(2) + pair("a", "1") + pair("b", "2");
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    EXPECT_FALSE(read_back(folder, whole.substr(0, cut))) << "cut at " << cut;
  }
  // The reader applies the storing rules itself and does not rely on the writer having done so:
  // status 206, set-cookie and content-range are refused here too, the last whatever its letter
  // case.
  const std::vector<std::string> corrupt = {
      status + u16(1) + pair("a", "line\nfeed"),        // control byte in a value
      status + u16(1) + pair("a", "del\x7F"),           // DEL in a value
      status + u16(1) + pair("", "v"),                  // empty name
      status + u16(1) + pair("bad name", "v"),          // not a token
      status + u16(1) + pair("caf\xC3\xA9", "v"),       // UTF-8, but not a token
      status + u16(1) + pair("n\xFF", "v"),             // not UTF-8
      u16(206) + u16(1) + pair("a", "1"),               // not a complete reply
      status + u16(1) + pair("set-cookie", "a=b"),
      status + u16(1) + pair("Content-Range", "bytes 0-1/2"),
      status + u16(300),                                // refused before any pair is read
      status + u16(1) + u16(1) + "a" + u32(0xFFFFFFFF), // a value length far past the limit
  };
  for (const auto& bytes : corrupt) EXPECT_FALSE(read_back(folder, bytes)) << bytes.size();
}

TEST(CacheFileWriter, CommitsUnderTheFinalNameAndLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::string final_path = (folder.path() / "entry.bin").string();
  auto writer = CacheFileWriter::open(final_path, map({{"content-type", "video/mp2t"}}));
  ASSERT_TRUE(writer);
  const std::string temporary = writer->temporary_path();
  EXPECT_TRUE(temporary.starts_with(final_path + "."));
  EXPECT_TRUE(temporary.ends_with(".tmp"));
  // The suffix is a dot, a UUID of 36 characters and ".tmp".
  EXPECT_EQ(temporary.size(), final_path.size() + 1 + 36 + 4);
  EXPECT_EQ(temporary[final_path.size() + 1 + 14], '4');  // a version-4 UUID
  // More than the write buffer, in pieces that cross its edge.
  std::string body(600'000, '\0');
  // The pattern repeats only every 256 bytes, so a piece that was lost, doubled or written out of
  // order is likely to show in the comparison, which equal bytes would hide.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(writer->write(body.substr(0, 100)));
  ASSERT_TRUE(writer->write(body.substr(100, 300'000)));
  ASSERT_TRUE(writer->write(body.substr(300'100)));
  // Until the commit nothing exists under the final name, so a lookup cannot meet a half-written
  // entry.
  EXPECT_FALSE(std::filesystem::exists(final_path));
  ASSERT_TRUE(writer->commit());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(read_file(final_path), block(map({{"content-type", "video/mp2t"}})) + body);

  // A commit closes the writer for good: a second commit or a later write gives `broken_pipe` and
  // leaves the stored entry alone.
  auto again = writer->commit();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, EntryIoKind::broken_pipe);
  EXPECT_EQ(again.error().message, "stream cache writer is closed... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E");
  EXPECT_EQ(writer->write("x").error().kind, EntryIoKind::broken_pipe);
}

TEST(CacheFileWriter, WritesGatheredPartsInOrder) {
  TempFolder folder;
  const std::string final_path = (folder.path() / "entry.bin").string();
  auto writer = CacheFileWriter::open(final_path, {});
  ASSERT_TRUE(writer);
  // A small write stays buffered in front of the parts; the parts are more
  // than one gathered write may carry, some empty, some large.
  ASSERT_TRUE(writer->write("lead"));
  std::vector<std::string> owned;
  for (std::size_t i = 0; i < 3000; ++i) {
    // Every seventh part is empty, and that test comes first: of the indexes 1, 501, 1001, 1501,
    // 2001 and 2501, 1001 is a multiple of 7, which leaves five parts of 70,000 bytes. The rest
    // have 0 to 12 bytes.
    const std::size_t size = i % 7 == 0 ? 0 : i % 500 == 1 ? 70'000 : i % 13;
    owned.push_back(std::string(size, static_cast<char>('a' + i % 26)));
  }
  // Built only once `owned` is complete: a push_back that grows the vector moves its strings, and
  // views of short ones would then dangle.
  std::vector<std::string_view> parts(owned.begin(), owned.end());
  ASSERT_TRUE(writer->write_parts(parts));
  // An empty list succeeds and adds nothing.
  ASSERT_TRUE(writer->write_parts({}));
  ASSERT_TRUE(writer->commit());
  std::string expected = block({}) + "lead";
  for (const auto& part : owned) expected += part;
  EXPECT_EQ(read_file(final_path), expected);
}

TEST(CacheFileWriter, AbandonedOrFailedWritersRemoveTheirTemporaryFile) {
  TempFolder folder;
  const auto final_path = folder.path() / "entry.bin";
  std::string temporary;
  {
    auto writer = CacheFileWriter::open(final_path.string(), {});
    ASSERT_TRUE(writer);
    // Copied out, since the writer is gone when the path is checked after the block.
    temporary = writer->temporary_path();
    ASSERT_TRUE(writer->write("partial"));
    EXPECT_TRUE(std::filesystem::exists(temporary));
  }
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_FALSE(std::filesystem::exists(final_path));

  // A rename that fails (the final name is a folder) keeps the old final
  // file and leaves no temporary file.
  std::filesystem::create_directory(final_path);
  write_file(final_path / "inside", "old");
  auto writer = CacheFileWriter::open(final_path.string(), {});
  ASSERT_TRUE(writer);
  temporary = writer->temporary_path();
  // A file cannot be renamed over a folder, so the commit fails and has to remove its temporary
  // file itself; the writer is still alive at the next check.
  EXPECT_FALSE(writer->commit());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(read_file(final_path / "inside"), "old");

  // A missing folder: no writer, no file.
  EXPECT_FALSE(CacheFileWriter::open((folder.path() / "missing" / "entry.bin").string(), {}));
  // A refused header block: no writer and nothing left in the folder.
  const auto before = std::distance(std::filesystem::directory_iterator(folder.path()), {});
  EXPECT_FALSE(CacheFileWriter::open((folder.path() / "x.bin").string(), map({{"set-cookie", "a"}})));
  // This one is refused for its size, as 40,000 bytes exceed the 32,768 a value may have; the one
  // above is refused for a field that may not be stored.
  EXPECT_FALSE(CacheFileWriter::open((folder.path() / "y.bin").string(), map({{"etag", std::string(40'000, 'e')}})));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), before);
}

TEST(RandomUuid, IsAVersion4UuidInLowerCase) {
  auto a = random_uuid();
  auto b = random_uuid();
  // Both results are checked before use, as making a UUID can fail.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(is_cache_file_name("ba7816bf8f01cfea414140de5dae2223.bin." + *a + ".tmp")) << *a;
  // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version. Index 19 opens
  // the fourth, whose top two bits are 10, which leaves the digits 8, 9, a and b.
  EXPECT_EQ((*a)[14], '4');
  EXPECT_NE(std::string("89ab").find((*a)[19]), std::string::npos);
}

}  // namespace
