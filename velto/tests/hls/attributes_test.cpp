/*
 * Pins down how playlist text is taken apart: attribute lists into name and value pairs, the
 * quoted URI with its offsets, decimal numbers, and lines. The tables give the exact result for
 * odd input as well, so a change in leniency shows up as a failing row.
 */
#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::hls {
namespace {

using Pairs = std::vector<Attribute>;

TEST(AttributeList, SplitsAtCommasOutsideQuotes) {
  struct Case {
    std::string list;
    Pairs expected;
  };
  // White space around names and values goes, and so do the quotes at a value's ends; quotes
  // inside stay. An item without an equals sign is dropped, and the first equals sign splits, so
  // URI=a=b gives a=b. An open quote swallows the commas to the end, and repeated names are kept
  // in order.
  const Case cases[] = {
      {R"(BANDWIDTH=800000,RESOLUTION=640x360,CODECS="avc1.4d401e,mp4a.40.2")",
       {{"BANDWIDTH", "800000"}, {"RESOLUTION", "640x360"}, {"CODECS", "avc1.4d401e,mp4a.40.2"}}},
      {" BANDWIDTH = 1 ,\tNAME= \"a b\" ", {{"BANDWIDTH", "1"}, {"NAME", "a b"}}},
      {R"(NAME=""quoted"",X="")", {{"NAME", "quoted"}, {"X", ""}}},
      {R"(NAME=a"b"c)", {{"NAME", "a\"b\"c"}}},
      {"A=1,,B,=2,C=", {{"A", "1"}, {"", "2"}, {"C", ""}}},
      {"URI=a=b", {{"URI", "a=b"}}},
      {R"(CODECS="avc1,mp4a,BANDWIDTH=5)", {{"CODECS", "avc1,mp4a,BANDWIDTH=5"}}},  // quote left open
      {"bandwidth=1,BANDWIDTH=2,BANDWIDTH=3", {{"bandwidth", "1"}, {"BANDWIDTH", "2"}, {"BANDWIDTH", "3"}}},
      {"", {}},
      {",,,", {}},
      {"no-equals-anywhere", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_attribute_list(c.list), c.expected) << c.list;
}

TEST(AttributeList, FirstOccurrenceCounts) {
  EXPECT_EQ(attribute_value("A=1,TYPE=SUBTITLES,TYPE=AUDIO", "TYPE"), "SUBTITLES");
  EXPECT_EQ(attribute_value("A=1", "a"), std::nullopt);
  // A present but empty value differs from a missing name, which gives nullopt.
  EXPECT_EQ(attribute_value("A=", "A"), "");
}

TEST(UriAttribute, FindsTheFirstQuotedValue) {
  struct Case {
    std::string line;
    std::optional<UriAttribute> expected;
  };
  // The offsets count from 0 and span the text between the quotes, the second one past its end: 11
  // + 15 + 5 characters come before k.bin, so it runs from 31 to 36.
  const Case cases[] = {
      {R"(#EXT-X-KEY:METHOD=AES-128,URI="k.bin",IV=0x1)", UriAttribute{31, 36, "k.bin"}},
      {R"(#EXT-X-MAP:URI="")", UriAttribute{16, 16, ""}},
      {R"(#EXT-X-KEY:METHOD=AES-128,URI="k.bin)", std::nullopt},  // no closing quote
      {R"(#X:URI=k.bin)", std::nullopt},                          // unquoted
      {R"(#X:uri="a")", std::nullopt},
      {R"(#X:KEYURI="a",URI="b")", UriAttribute{11, 12, "a"}},    // the tail of a longer name
      {R"(#X:URI=" spaced ")", UriAttribute{8, 16, " spaced "}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_uri_attribute(c.line), c.expected) << c.line;
}

TEST(Decimals, OptionalPlusDigitsAndNoOverflow) {
  // This is 2^64 - 1; one more has to give nullopt, not wrap to 0.
  EXPECT_EQ(parse_decimal_u64("18446744073709551615"), 18446744073709551615ULL);
  EXPECT_EQ(parse_decimal_u64("+0042"), 42u);
  for (const char* bad : {"18446744073709551616", "-1", "1e6", "", "+", "++1", " 1", "1 ", "0x10", "1.5"}) {
    EXPECT_EQ(parse_decimal_u64(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_decimal_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_decimal_u32("4294967296"), std::nullopt);
}

TEST(Lines, SplitAtLineFeedsWithTheirCarriageReturns) {
  auto lines_of = [](std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view line : Lines(text)) out.emplace_back(line);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(lines_of(""), V{});
  // A line feed ends a line and opens no further one, so empty text has no lines and a single line
  // feed gives one empty line.
  EXPECT_EQ(lines_of("\n"), V{""});
  EXPECT_EQ(lines_of("a\r\nb\nc"), (V{"a", "b", "c"}));
  EXPECT_EQ(lines_of("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(lines_of("a\r"), V{"a\r"});            // a lone carriage return stays in its line
  EXPECT_EQ(lines_of("a\r\r\nb"), (V{"a\r", "b"}));
  EXPECT_EQ(lines_of("a\rb\n"), V{"a\rb"});
}

}  // namespace
}  // namespace velto::hls
