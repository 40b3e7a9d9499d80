// SubRip (SRT): cue blocks of an optional counter line, a timing line
// "start --> end [settings]" and text lines, separated by blank lines. The
// text is kept as written: SRT markup such as <i> is WebVTT markup too.
#pragma once

#include "velto/src/subtitles/cue_block.hpp"
#include "velto/src/subtitles/line_cursor.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velto::subtitles {

// A block's timing and text as written, times not yet read.
struct SrtCue {
  std::string_view start;
  std::string_view end;
  std::string_view text;  // the text lines with their line feeds, untrimmed
};

// The next block that has a timing line, or none when the lines run out.
// Blocks without one are skipped. A block also ends where a line that reads
// as a whole timing line begins the next cue (with the counter line just
// above it, if any): files whose blank lines were lost still split into their
// cues.
std::optional<SrtCue> next_srt_cue(LineCursor& cursor);

// The next cue block that `format_webvtt_cue` keeps, or none at the end.
std::optional<std::string> parse_srt_block(LineCursor& cursor);

// Adds every cue of an SRT text.
void read_srt_cues(std::string_view text, WebvttWriter& writer);

}  // namespace velto::subtitles
