// ffmpeg, run at test time on generated SRT and ASS files, is the second
// opinion on cue times: its WebVTT and ours must list the same cues with the
// same start and end, in the same order. Skipped where ffmpeg is not installed.
#include "velto/src/subtitles/cue_time.hpp"
#include "velto/src/subtitles/webvtt.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velto::subtitles::parse_cue_timestamp;

using CueTimes = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Asks the shell whether the command exists, without running it; status 0 means found.
bool have_ffmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// The start and end of every timing line of a WebVTT text.
CueTimes cue_times(const std::string& webvtt) {
  CueTimes times;
  std::istringstream lines(webvtt);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t arrow = line.find(" --> ");
    if (arrow == std::string::npos) continue;
    // Cue settings may follow the end time after a space. Without them find gives npos, and the
    // huge count that results is clipped by substr to the end of the line. In "00:01.000 -->
    // 00:02.500" the arrow is at 9 and the end time starts at 14.
    const std::string end = line.substr(arrow + 5, line.find(' ', arrow + 5) - (arrow + 5));
    const auto s = parse_cue_timestamp(line.substr(0, arrow));
    const auto e = parse_cue_timestamp(end);
    // An unreadable time fails the test but not the loop, so the remaining lines are still
    // compared.
    EXPECT_TRUE(s && e) << line;
    if (s && e) times.emplace_back(*s, *e);
  }
  return times;
}

struct Cue {
  std::uint64_t start;
  std::uint64_t end;
  std::string text;
};

// Distinct starts (ties are ordered by position, which both keep) over
// `hours`, each cue 10 ms to 8 s long, times a multiple of `step` ms.
std::vector<Cue> generate_cues(std::mt19937_64& rng, std::size_t count, std::uint64_t hours,
                               std::uint64_t step) {
  static const char* const words[] = {"well,", "then", "we", "go", "now", "Tokyo", "la", "café"};
  // Both bounds are inclusive and count steps: 2 hours at step 10 draws 0 to 720000, hence starts
  // up to 7200000 ms.
  std::uniform_int_distribution<std::uint64_t> start_of(0, hours * 3'600'000 / step);
  std::uniform_int_distribution<std::uint64_t> length_of(1, 8'000 / step);
  std::vector<std::uint64_t> starts;
  while (starts.size() < count) {
    const std::uint64_t start = start_of(rng) * step;
    // A start already taken is drawn again, so `count` must not exceed the number of possible
    // starts or the loop never ends.
    if (std::ranges::find(starts, start) == starts.end()) starts.push_back(start);
  }
  std::vector<Cue> cues;
  for (const std::uint64_t start : starts) {
    std::string text;
    for (std::uint64_t n = 1 + rng() % 6; n > 0; --n) text += std::string(words[rng() % 8]) + " ";
    // With step 1 a draw can be as short as 1 ms, so the length is raised to 10. Multiples of 10
    // stay multiples, which the ASS times depend on.
    cues.push_back({start, start + std::max<std::uint64_t>(length_of(rng) * step, 10), text + "end"});
  }
  return cues;
}

// For 62500 ms this gives "00:01:02,500" with a comma, or "0:01:02.50" in hundredths. Hundredths
// cut off the last digit, so `ms` must then be a multiple of 10 or the time changes.
std::string time_text(std::uint64_t ms, char separator, bool centiseconds) {
  std::string out;
  velto::subtitles::append_cue_time(out, ms);
  if (centiseconds) {
    out.pop_back();  // ASS times count hundredths, with one digit of hours or more
    if (out.starts_with('0') && out[2] == ':') out.erase(0, 1);
  }
  out[out.size() - (centiseconds ? 3 : 4)] = separator;
  return out;
}

// Counters follow the position in the file, not the time, so shuffled cues still count 1, 2, 3.
// With `settings`, coordinates trail the end time, and both converters have to read past them.
std::string srt_file(const std::vector<Cue>& cues, char separator, std::string_view line_end,
                     bool settings) {
  std::string out;
  std::size_t counter = 1;
  for (const Cue& cue : cues) {
    out += std::to_string(counter++);
    out += line_end;
    out += time_text(cue.start, separator, false) + " --> " + time_text(cue.end, separator, false);
    if (settings) out += " X1:100 X2:600 Y1:20 Y2:80";
    out += line_end;
    out += cue.text;
    out += line_end;
    out += line_end;
  }
  return out;
}

std::string ass_file(const std::vector<Cue>& cues) {
  std::string out =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\n\n[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, Bold, Italic, Alignment, MarginL, MarginR, MarginV\n"
      "Style: Default,Arial,60,&H00FFFFFF,0,0,2,40,40,40\n\n[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  bool flip = false;
  for (const Cue& cue : cues) {
    const std::string start = time_text(cue.start, '.', true);
    const std::string end = time_text(cue.end, '.', true);
    // Puts a Comment before the first, third, fifth cue and so on, with that cue's times. A reader
    // that took comments for dialogue would list the pair twice.
    if ((flip = !flip)) out += "Comment: 0," + start + "," + end + ",Default,,0,0,0,,a note\n";
    out += "Dialogue: 0," + start + "," + end + ",Default,,0,0,0,,{\\i1}" + cue.text + "{\\i0}\\Nmore\n";
  }
  return out;
}

// Gives each test a temporary folder of its own, where ffmpeg's input and output live until
// TearDown.
class FfmpegTiming : public testing::Test {
 protected:
  void SetUp() override {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string pattern = (fs::temp_directory_path() / "nalvo-subtitles-XXXXXX").string();
    // mkdtemp writes the folder's name over the X's in place, so it needs the string's own buffer.
    // folder_ is set after it succeeds; when ffmpeg is absent or this fails, it stays empty and
    // TearDown removes nothing.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // ffmpeg's WebVTT of `contents`, saved under `name` (letters, digits, '.', '-').
  std::string ffmpeg_webvtt(const std::string& name, const std::string& contents) {
    const fs::path input = folder_ / name;
    const fs::path output = folder_ / (name + ".vtt");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before ffmpeg opens it.
    std::ofstream(input, std::ios::binary) << contents;
    // The paths stand in single quotes for the shell, so a name with a quote in it would break the
    // command. -nostdin and -y keep ffmpeg from waiting for an answer.
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + input.string() +
                                "' -f webvtt '" + output.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(output, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  void expect_same_times(const std::string& name, const std::string& contents) {
    const auto ours = velto::subtitles::convert_subtitles_to_webvtt(contents);
    ASSERT_TRUE(ours.has_value()) << name;
    const CueTimes expected = cue_times(ffmpeg_webvtt(name, contents));
    // Guards against a hollow pass: if ffmpeg wrote nothing, two empty lists would compare equal.
    EXPECT_GT(expected.size(), 0u) << name;
    EXPECT_EQ(cue_times(*ours), expected) << name;
  }

  fs::path folder_;
};

// One generator feeds the three files in turn, so adding or moving a call changes the cues after
// it. The last spans 150 hours to reach starts with three digits of hours.
TEST_F(FfmpegTiming, SrtFiles) {
  std::mt19937_64 rng(14);
  auto in_order = generate_cues(rng, 80, 2, 1);
  std::ranges::sort(in_order, {}, &Cue::start);
  expect_same_times("ordered-crlf.srt", srt_file(in_order, ',', "\r\n", false));
  expect_same_times("shuffled-dot.srt", srt_file(generate_cues(rng, 80, 3, 1), '.', "\n", true));
  expect_same_times("long.srt", srt_file(generate_cues(rng, 40, 150, 1), ',', "\n", false));
}

// Step 10 matches the hundredths of ASS times. The 12-hour range also brings hours of two digits,
// where time_text has no leading zero to strip.
TEST_F(FfmpegTiming, AssFiles) {
  std::mt19937_64 rng(41);
  auto in_order = generate_cues(rng, 80, 2, 10);
  std::ranges::sort(in_order, {}, &Cue::start);
  expect_same_times("ordered.ass", ass_file(in_order));
  expect_same_times("shuffled.ass", ass_file(generate_cues(rng, 80, 12, 10)));
}

}  // namespace
