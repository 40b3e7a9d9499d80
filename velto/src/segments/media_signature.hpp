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

// The upstream type when it is one a browser only plays or shows (lower
// case, without parameters), else "application/octet-stream": a media host
// never gets a page, a script or an SVG image run on the app's origin.
std::string servable_media_type(std::optional<std::string_view> upstream_type);

// "video/mp2t" or "video/mp4" when the bytes say so, else the servable form
// of the upstream type.
std::string media_content_type(std::string_view body, std::optional<std::string_view> upstream_type);

}  // namespace velto::segments
