// The bytes of a subtitle file as the readers see them: UTF-8 text without a
// leading byte-order mark, with every line ending in a single line feed.
#pragma once

#include "velto/src/subtitles/subtitle_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace velto::subtitles {

// UTF-16 when the bytes start with a byte-order mark (FF FE little-endian,
// FE FF big-endian), or, without one, when the first two bytes are an ASCII
// character and a zero byte in either order (every subtitle format starts
// with ASCII, and UTF-8 text does not hold zero bytes); otherwise UTF-8,
// strictly. Every U+FEFF at the very start is removed; CR LF and a lone CR
// become LF.
std::expected<std::string, SubtitleError> decode_subtitle_text(std::string_view bytes);

}  // namespace velto::subtitles
