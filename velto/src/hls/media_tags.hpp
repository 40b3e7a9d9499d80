// The tags of a media playlist that say how long it plays: each segment's
// duration ("#EXTINF:"). Lines are given trimmed, as every reader here walks
// them.
#pragma once

#include <optional>
#include <string_view>

namespace velto::hls {

// The longest a segment may last: one day. The format bounds a duration only
// by its grammar, so "1" followed by 308 zeros reads as a finite number, yet
// no player can place a segment that long on its time line: the total of a
// playlist would pass any time a media element can seek to. A day is far
// beyond any segment that streams (a whole film sent as one segment still
// passes), and with at most PlaylistBounds::max_slots segments the sum stays
// a few billion seconds, far from overflow.
inline constexpr double kLongestSegmentSeconds = 86'400;

// The duration of a trimmed "#EXTINF:" line: the text before the first comma
// (or all of it), white space around it ignored, read as the format writes
// a duration: ASCII digits with at most one '.', so no sign, exponent, "inf"
// or "nan". None when it is not such a number, or is longer than
// kLongestSegmentSeconds; a line that is no "#EXTINF:" has none either.
std::optional<double> segment_duration(std::string_view trimmed);

}  // namespace velto::hls
