// What the first bytes of a media body say: whether a 252-byte block sits in
// front of the media (some sources disguise their segments that way), and
// which media type the body is.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velto::segments {

inline constexpr std::size_t kMediaPrefixBytes = 252;
// Enough bytes for every signature test at offset 252 (the last is 252 + 188).
inline constexpr std::size_t kMediaProbeBytes = 441;

// 252 when the bytes hold no media signature at 0 and one at 252, else 0.
std::size_t media_prefix_len(std::string_view head);

// "video/mp2t" or "video/mp4" when the bytes say so, else the upstream type,
// else "application/octet-stream".
std::string media_content_type(std::string_view body, std::optional<std::string_view> upstream_type);

}  // namespace velto::segments
