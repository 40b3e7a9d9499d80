// The tags of a media playlist that say how long it plays: each segment's
// duration ("#EXTINF:") and whether the list is finished ("#EXT-X-ENDLIST",
// "#EXT-X-PLAYLIST-TYPE:"). Lines are given trimmed, as every reader here
// walks them.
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

// Whether a playlist that declares itself VOD lacks "#EXT-X-ENDLIST". A VOD
// playlist cannot change, so it has ended whether or not the provider wrote
// the tag; a player left without it keeps asking for the list again and
// never reaches the end. An EVENT or untyped playlist may grow, and is left
// as it is. Fed every trimmed line in order.
class UnsaidEnd {
 public:
  void take(std::string_view trimmed);
  bool unsaid() const { return vod_ && !ended_; }

 private:
  bool vod_ = false;
  bool ended_ = false;
};

}  // namespace velto::hls
