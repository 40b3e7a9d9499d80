// The tags of a media playlist that say how long it plays: each segment's
// duration ("#EXTINF:") and whether the list is finished ("#EXT-X-ENDLIST",
// "#EXT-X-PLAYLIST-TYPE:"). Lines are given trimmed, as every reader here
// walks them.
#pragma once

#include <optional>
#include <string>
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

// A trimmed "#EXTINF:" line in its two parts: the duration, the text before
// the first comma (or all of it) with the white space around it dropped, and
// the title, everything after the first comma as given.
struct SegmentInfo {
  std::string_view duration;
  std::string_view title;
  double seconds = 0;
};

// The line read: its duration read as the format writes one, ASCII digits
// with at most one '.', so no sign, exponent, "inf" or "nan". None when it
// is not such a number, or is longer than kLongestSegmentSeconds; a line
// that is no "#EXTINF:" has none either.
std::optional<SegmentInfo> read_segment_info(std::string_view trimmed);

// The seconds of read_segment_info alone.
std::optional<double> segment_duration(std::string_view trimmed);

// Appends the line in the format's own form, "#EXTINF:<duration>,<title>":
// a player reads the address of a segment from the line after it, and one
// that finds "2.000 ," takes " ," for part of the line it must not read.
void write_segment_info(std::string& out, const SegmentInfo& info);

// Whether the segments of a media playlist make a time line a player can
// use; fed the reading of every "#EXTINF:" line in order. Not when some
// duration is unreadable, nor when there are segments and every one lasts 0:
// a total of nothing leaves a player nothing to play or seek in. A few
// segments of length 0 among real ones are harmless.
class SegmentTimeline {
 public:
  void take(const std::optional<SegmentInfo>& segment);
  bool usable() const { return !unreadable_ && (!any_ || lasts_); }
  bool unreadable() const { return unreadable_; }

 private:
  bool unreadable_ = false;
  bool any_ = false;
  bool lasts_ = false;
};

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
