// The tags the engine looks for, spelt as the HLS format writes them. Each
// includes its colon where the tag carries attributes, so a longer tag name
// that merely begins the same way is not taken for it.
#pragma once

#include <string_view>

namespace velto::hls::tag {

inline constexpr std::string_view kStreamInf = "#EXT-X-STREAM-INF:";
// Without the colon: a master playlist is recognised even by a bare tag.
inline constexpr std::string_view kStreamInfName = "#EXT-X-STREAM-INF";
inline constexpr std::string_view kIFrameStreamInf = "#EXT-X-I-FRAME-STREAM-INF:";
inline constexpr std::string_view kMedia = "#EXT-X-MEDIA:";
inline constexpr std::string_view kExtInf = "#EXTINF:";
inline constexpr std::string_view kKey = "#EXT-X-KEY:";
inline constexpr std::string_view kMap = "#EXT-X-MAP:";
inline constexpr std::string_view kSessionKey = "#EXT-X-SESSION-KEY:";
inline constexpr std::string_view kSessionData = "#EXT-X-SESSION-DATA:";
inline constexpr std::string_view kPlaylistType = "#EXT-X-PLAYLIST-TYPE:";
// A tag without attributes: a line is this tag when it is these bytes alone.
inline constexpr std::string_view kEndList = "#EXT-X-ENDLIST";

}  // namespace velto::hls::tag
