// Whole files, as editors write them, against the WebVTT they must become.
// The fixtures' README says what each one holds.
#include "velto/src/subtitles/webvtt.hpp"
#include "velto/tests/subtitles/webvtt_shape.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using velto::subtitles::convert_subtitles_to_webvtt;

const std::filesystem::path FIXTURES = std::filesystem::path(NALVO_FIXTURES_DIR) / "subtitles";

// Opened as binary so that carriage returns and UTF-16 bytes reach the converter as they are on
// disk. A file that can't be opened marks the test failed but does not stop it: the function then
// returns an empty string.
std::string read_fixture(const std::string& name) {
  std::ifstream in(FIXTURES / name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Golden {
  std::string input;
  std::string expected;
};

class GoldenFixture : public testing::TestWithParam<Golden> {};

TEST_P(GoldenFixture, ConvertsToItsWebvtt) {
  const std::string input = read_fixture(GetParam().input);
  const auto out = convert_subtitles_to_webvtt(input);
  ASSERT_TRUE(out.has_value()) << to_string(out.error());
  EXPECT_EQ(*out, read_fixture(GetParam().expected));
  // A second check, independent of the expected file: it decodes the input again and judges the
  // answer's shape, so a mistake copied into an expected file can still be caught here.
  EXPECT_EQ(velto::subtitles::testing::check_conversion(input, out), "");
}

INSTANTIATE_TEST_SUITE_P(
    Subtitles, GoldenFixture,
    testing::Values(Golden{"messy.srt", "messy.expected.vtt"},
                    Golden{"messy.utf16le.srt", "messy.expected.vtt"},
                    Golden{"messy.utf16be.srt", "messy.expected.vtt"},
                    Golden{"messy.utf16le-nomark.srt", "messy.expected.vtt"},
                    Golden{"episode.ass", "episode.expected.vtt"},
                    Golden{"episode.utf16le.ass", "episode.expected.vtt"},
                    Golden{"episode.utf16be.ass", "episode.expected.vtt"},
                    Golden{"episode.utf16be-nomark.ass", "episode.expected.vtt"},
                    Golden{"old.ssa", "old.expected.vtt"},
                    Golden{"titled.vtt", "titled.expected.vtt"}),
    [](const testing::TestParamInfo<Golden>& info) {
      // GoogleTest takes letters, digits and underscores in these names, and each must be unique.
      // "messy.utf16le-nomark.srt" becomes "messy_utf16le_nomark_srt", so two inputs that differ
      // just in punctuation would clash.
      std::string name = info.param.input;
      for (char& c : name) {
        // The cast matters where char is signed: std::isalnum is undefined for negative values
        // other than EOF.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
