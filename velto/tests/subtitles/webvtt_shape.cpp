/*
 * Judges a converter's answer without knowing the expected text, returning an empty string or the
 * first fault found. check_conversion decodes the input again and uses that to sort the answer
 * into refusal, WebVTT passed through, or newly built document. Built documents go to
 * check_document, which cuts them at blank lines, has check_block examine each piece, and compares
 * the returned start with the one before.
 */
#include "velto/tests/subtitles/webvtt_shape.hpp"

#include "platform/text/percent.hpp"
#include "velto/src/subtitles/cue_time.hpp"
#include "velto/src/subtitles/subtitle_text.hpp"
#include "velto/src/subtitles/white_space.hpp"

#include <cstdint>
#include <optional>

namespace velto::subtitles::testing {

namespace {

// Without a line feed, find gives npos and substr takes the whole text, so a bare "WEBVTT" counts.
// A longer word such as "WEBVTTX" does not.
bool starts_with_webvtt_line(std::string_view text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  return line == "WEBVTT" || line.starts_with("WEBVTT ") || line.starts_with("WEBVTT\t");
}

std::string canonical_time(std::uint64_t ms) {
  std::string out;
  append_cue_time(out, ms);
  return out;
}

// The block's start, or what is wrong with it.
std::expected<std::uint64_t, std::string> check_block(std::string_view block) {
  const std::size_t line_end = block.find('\n');
  if (line_end == std::string_view::npos) return std::unexpected("a cue block without text");
  const std::string_view timing = block.substr(0, line_end);
  const std::size_t arrow = timing.find(" --> ");
  if (arrow == std::string_view::npos) return std::unexpected("a timing line without \" --> \"");
  const std::string_view start_text = timing.substr(0, arrow);
  // 5 is the length of " --> ".
  const std::string_view end_text = timing.substr(arrow + 5);
  const auto start = parse_cue_timestamp(start_text);
  const auto end = parse_cue_timestamp(end_text);
  // Parsing alone is too lenient, so each time is written out again and must match the text
  // exactly. "0:00:01.5" parses, but its written form is "00:00:01.500", so it is reported.
  if (!start || !end || canonical_time(*start) != start_text || canonical_time(*end) != end_text) {
    return std::unexpected("a timing line that is not two WebVTT times: " + std::string(timing));
  }
  if (*end <= *start) return std::unexpected("a cue that ends before it starts");

  const std::string_view text = block.substr(line_end + 1);
  // This also catches a stray line feed at the end of the document, since the last block's text
  // would then end in white space.
  if (text.empty() || trim_white_space(text) != text) {
    return std::unexpected("cue text that is empty or not trimmed");
  }
  if (text.find("-->") != std::string_view::npos) return std::unexpected("\"-->\" in cue text");
  if (text.find("\n\n") != std::string_view::npos || text.find('\r') != std::string_view::npos) {
    return std::unexpected("a blank line or a carriage return in cue text");
  }
  return *start;
}

std::string check_document(std::string_view document) {
  constexpr std::string_view HEADER = "WEBVTT\n\n";
  if (!document.starts_with(HEADER)) return "the document does not start with WEBVTT and a blank line";
  std::string_view rest = document.substr(HEADER.size());
  if (rest.empty()) return {};  // a track of no cue
  // Zero is the lowest unsigned start, so the first cue always passes the order check. Equal
  // starts are allowed.
  std::uint64_t previous = 0;
  while (true) {
    // One line feed too many is caught on the next round: "a\n\n\nb" leaves "\nb", whose first
    // line is empty and holds no arrow.
    const std::size_t split = rest.find("\n\n");
    const auto start = check_block(rest.substr(0, split));
    if (!start) return start.error();
    if (*start < previous) return "cues out of order";
    previous = *start;
    if (split == std::string_view::npos) return {};
    rest.remove_prefix(split + 2);
  }
}

}  // namespace

std::string check_conversion(std::string_view input,
                             const std::expected<std::string, SubtitleError>& output) {
  const auto decoded = decode_subtitle_text(input);
  if (!output) {
    // Both sides failed, so the converter must pass on the decoder's own error, not a different
    // one.
    if (!decoded) return output.error() == decoded.error() ? "" : "a refusal for the wrong reason";
    if (output.error() != SubtitleError::NoCues) return "a decoding refusal for text that decodes";
    if (starts_with_webvtt_line(*decoded)) return "a WebVTT input refused";
    return {};
  }
  if (!decoded) return "an answer for input that does not decode";
  if (!platform::text::is_valid_utf8(*output)) return "an answer that is not UTF-8";
  // Must come before check_document: a passed-through file may hold titles, notes or odd cues that
  // the block rules would reject.
  if (starts_with_webvtt_line(*decoded)) {
    return *output == *decoded ? "" : "a WebVTT input changed beyond its line ends and mark";
  }
  return check_document(*output);
}

}  // namespace velto::subtitles::testing
