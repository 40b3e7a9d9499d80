// Subtitle tracks for the player, whose HLS engine reads only WebVTT:
// WebVTT, SRT and ASS/SSA files in UTF-8 or UTF-16 become one WebVTT
// document. A pure function of the file's bytes.
#pragma once

#include "velto/src/subtitles/subtitle_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace velto::subtitles {

// A WebVTT file passes through with its line ends made LF and its byte-order
// mark removed; an ASS/SSA file (one with an "[Events]" line) or an SRT file
// is rebuilt cue by cue, in order of the cues' starts. Cues that cannot be
// read are dropped; a file that leaves none is refused, except an ASS/SSA
// file whose events have readable times and only empty text: that is a
// document of no cue.
std::expected<std::string, SubtitleError> convert_subtitles_to_webvtt(std::string_view bytes);

}  // namespace velto::subtitles
