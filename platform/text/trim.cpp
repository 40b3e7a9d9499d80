#include "platform/text/trim.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace platform::text {
namespace {

// Byte length of the White_Space run at the start of `bytes`.
std::int32_t leading_white_space(const std::uint8_t* bytes, std::int32_t length) {
  std::int32_t offset = 0;
  while (offset < length) {
    std::int32_t next = offset;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    offset = next;
  }
  return offset;
}

// Byte offset where the White_Space run at the end of `bytes` begins, no
// earlier than `start`.
std::int32_t trailing_white_space_start(const std::uint8_t* bytes, std::int32_t start,
                                        std::int32_t length) {
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return end;
}

// ICU's UTF-8 macros index with int32_t; longer texts (never a header, a
// list or a message in practice) are left as they are rather than walked
// partially.
bool too_long_for_icu(std::string_view text) { return text.size() > INT32_MAX; }

const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool is_ascii_white_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_visible(char c) { return c >= 0x20 && c <= 0x7e; }

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  if (too_long_for_icu(text)) return text;
  const auto length = static_cast<std::int32_t>(text.size());
  const std::int32_t begin = leading_white_space(bytes_of(text), length);
  const std::int32_t end = trailing_white_space_start(bytes_of(text), begin, length);
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view trim_white_space_end(std::string_view text) {
  if (too_long_for_icu(text)) return text;
  const auto length = static_cast<std::int32_t>(text.size());
  return text.substr(0, static_cast<std::size_t>(trailing_white_space_start(bytes_of(text), 0, length)));
}

std::string_view trim_ascii_white_space(std::string_view text) {
  while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_visible_ascii(std::string_view text) { return std::ranges::all_of(text, is_visible); }

bool is_visible_ascii_or_tab(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '\t' || is_visible(c); });
}

}  // namespace platform::text
