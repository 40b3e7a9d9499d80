// Unicode white space as the subtitle readers trim and split with it: the
// White_Space property, over UTF-8 text.
#pragma once

#include <string_view>

namespace velto::subtitles {

// The White_Space property (Unicode 6.3 onwards; the set has not changed since).
constexpr bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without the white space at either end. Bytes that are not valid
// UTF-8 count as text, never as white space.
std::string_view trim_white_space(std::string_view text);

// Where the first white space in `text` starts, or `text.size()`.
std::size_t find_white_space(std::string_view text);

// The first run of text between white space, or empty.
std::string_view first_token(std::string_view text);

}  // namespace velto::subtitles
