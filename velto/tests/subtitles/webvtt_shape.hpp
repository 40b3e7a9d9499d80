// What every answer of the converter must look like, whatever the input: the
// tests and the fuzz target check each answer with it.
#pragma once

#include "velto/src/subtitles/subtitle_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace velto::subtitles::testing {

// Empty when `output` is a sound answer for `input`, else what is wrong: a
// refusal only for text that does not decode or yields no cue; a WebVTT
// input back as its decoded text; any other answer "WEBVTT", a blank line and
// cue blocks in order of their starts, each a timing line whose end is after
// its start and one or more lines of text, none of them empty, white space at
// either end of the text, or holding "-->".
std::string check_conversion(std::string_view input,
                             const std::expected<std::string, SubtitleError>& output);

}  // namespace velto::subtitles::testing
