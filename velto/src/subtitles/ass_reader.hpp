// Advanced SubStation Alpha and SubStation Alpha (ASS/SSA): cues are the
// Dialogue lines of the [Events] section, their fields named by the section's
// Format line. Styles, positions and effects are not carried over.
#pragma once

#include "velto/src/subtitles/cue_block.hpp"

#include <string>
#include <string_view>

namespace velto::subtitles {

// Whether a line of the text, trimmed, is "[Events]".
bool has_events_section(std::string_view text);

// Appends the Text field of a Dialogue line as WebVTT cue text: override
// blocks {...} removed, drawings (between \p1 and \p0) dropped, \N and \n a
// line break (never two in a row), \h a no-break space, and '&', '<', '>'
// escaped.
void convert_ass_text(std::string_view text, std::string& out);

// Adds every Dialogue line of the [Events] section as a cue.
void read_ass_cues(std::string_view text, WebvttWriter& writer);

}  // namespace velto::subtitles
