#include "velto/src/subtitles/srt_reader.hpp"

#include "velto/src/subtitles/cue_time.hpp"
#include "velto/src/subtitles/white_space.hpp"

#include <algorithm>

namespace velto::subtitles {

namespace {

constexpr std::string_view ARROW = "-->";

bool is_blank(std::string_view line) { return trim_white_space(line).empty(); }

bool is_counter(std::string_view line) {
  line = trim_white_space(line);
  return !line.empty() && std::ranges::all_of(line, [](char c) { return c >= '0' && c <= '9'; });
}

struct Timing {
  std::string_view start;
  std::string_view end;
};

// Everything before the first "-->" and the first token after it; cue
// settings after the end time are not read.
std::optional<Timing> split_timing(std::string_view line) {
  const std::size_t arrow = line.find(ARROW);
  if (arrow == std::string_view::npos) return std::nullopt;
  const std::string_view end = first_token(line.substr(arrow + ARROW.size()));
  if (end.empty()) return std::nullopt;
  return Timing{line.substr(0, arrow), end};
}

bool is_whole_timing_line(std::string_view line) {
  const auto timing = split_timing(line);
  return timing && parse_cue_timestamp(timing->start) && parse_cue_timestamp(timing->end);
}

// Whether the next line begins a new cue inside a block: a whole timing line,
// or a counter line directly above one.
bool next_line_starts_cue(const LineCursor& cursor) {
  const auto line = cursor.peek();
  if (!line) return false;
  if (is_whole_timing_line(*line)) return true;
  if (!is_counter(*line)) return false;
  const auto after = cursor.peek(1);
  return after && is_whole_timing_line(*after);
}

// Consumes lines up to the blank line that ends the block or the start of the
// next cue; answers where the last consumed line ends.
std::size_t consume_block_lines(LineCursor& cursor) {
  std::size_t end = cursor.position();
  while (true) {
    const auto line = cursor.peek();
    if (!line || is_blank(*line) || next_line_starts_cue(cursor)) return end;
    end = cursor.position() + line->size();
    cursor.next();
  }
}

void skip_blank_lines(LineCursor& cursor) {
  while (const auto line = cursor.peek()) {
    if (!is_blank(*line)) return;
    cursor.next();
  }
}

// The block's timing line: its first line when that holds "-->", else the
// line after a counter line. Consumes what it reads.
std::optional<std::string_view> take_timing_line(LineCursor& cursor) {
  const auto first = cursor.next();
  if (!first) return std::nullopt;
  if (first->find(ARROW) != std::string_view::npos) return first;
  if (!is_counter(*first)) return std::nullopt;
  const auto second = cursor.peek();
  if (!second || is_blank(*second)) return std::nullopt;
  return cursor.next();
}

}  // namespace

std::optional<SrtCue> next_srt_cue(LineCursor& cursor) {
  while (true) {
    skip_blank_lines(cursor);
    if (cursor.at_end()) return std::nullopt;
    const auto timing_line = take_timing_line(cursor);
    const std::size_t text_begin = cursor.position();
    const std::size_t text_end = consume_block_lines(cursor);
    if (!timing_line) continue;
    const auto timing = split_timing(*timing_line);
    if (!timing) continue;
    return SrtCue{timing->start, timing->end, cursor.text().substr(text_begin, text_end - text_begin)};
  }
}

std::optional<std::string> parse_srt_block(LineCursor& cursor) {
  while (const auto cue = next_srt_cue(cursor)) {
    if (auto block = format_webvtt_cue(cue->start, cue->end, cue->text)) return block;
  }
  return std::nullopt;
}

void read_srt_cues(std::string_view text, WebvttWriter& writer) {
  LineCursor cursor(text);
  while (const auto cue = next_srt_cue(cursor)) writer.add(cue->start, cue->end, cue->text);
}

}  // namespace velto::subtitles
