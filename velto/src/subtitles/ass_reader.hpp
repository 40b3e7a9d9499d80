// Advanced SubStation Alpha and SubStation Alpha (ASS/SSA): cues are the
// Dialogue lines of the [Events] section, their fields named by the section's
// Format line. Styles, positions and effects are not carried over, except
// where the line sits on the screen: the numpad alignment tag {\anN} is kept
// in front of the cue text, as SRT files carry it, for the player's caption
// layer to place the cue by.
#pragma once

#include "velto/src/subtitles/cue_block.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velto::subtitles {

// Whether a line of the text, trimmed, is "[Events]".
bool has_events_section(std::string_view text);

// Appends the Text field of a Dialogue line as WebVTT cue text: override
// blocks {...} removed, drawings (between \p1 and \p0) dropped, \N and \n a
// line break (never two in a row), \h a no-break space, and '&', '<', '>'
// escaped. Answers the digit of the line's first {\an1} to {\an9} tag.
std::optional<char> convert_ass_text(std::string_view text, std::string& out);

// Puts "{\anN}" in front of cue text that is not only white space, and
// trims it.
void add_alignment_tag(std::string& cue_text, char digit);

// Adds every Dialogue line of the [Events] section as a cue.
void read_ass_cues(std::string_view text, WebvttWriter& writer);

}  // namespace velto::subtitles
