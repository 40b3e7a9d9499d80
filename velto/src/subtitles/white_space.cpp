#include "velto/src/subtitles/white_space.hpp"

#include <cstdint>

namespace velto::subtitles {

namespace {

struct CodePoint {
  char32_t value;
  std::size_t length;  // 0: the bytes there are not a well-formed sequence
};

// Every White_Space character outside ASCII is two or three bytes long, so a
// longer or broken sequence only has to be stepped over correctly.
CodePoint decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  const std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (length == 0 || i + length > s.size()) return {0, 0};
  char32_t value = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length};
}

// The white space character starting at `i`, as its byte length, or 0.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  const CodePoint c = decode_at(s, i);
  return c.length != 0 && is_white_space(c.value) ? c.length : 0;
}

// The white space character ending just before `end`, as its byte length, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 3 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
  const std::size_t length = white_space_at(s, start);
  return start + length == end ? length : 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = white_space_at(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::size_t find_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (white_space_at(text, i) != 0) return i;
  }
  return text.size();
}

std::string_view first_token(std::string_view text) {
  const std::string_view rest = trim_white_space(text);
  return rest.substr(0, find_white_space(rest));
}

}  // namespace velto::subtitles
