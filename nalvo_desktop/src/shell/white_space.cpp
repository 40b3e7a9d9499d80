#include "nalvo_desktop/src/shell/white_space.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace nalvo_desktop::shell {
namespace {

// Byte length of the White_Space run at the start of `text`.
int32_t leading_white_space(const uint8_t* bytes, int32_t length) {
  int32_t offset = 0;
  while (offset < length) {
    int32_t next = offset;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    offset = next;
  }
  return offset;
}

// Byte offset where the White_Space run at the end of `text` begins.
int32_t trailing_white_space_start(const uint8_t* bytes, int32_t start, int32_t length) {
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return end;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  // ICU's UTF-8 macros index with int32_t; longer texts (never a page title or a
  // message in practice) are left as they are rather than walked partially.
  if (text.size() > INT32_MAX) return text;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  const int32_t begin = leading_white_space(bytes, length);
  const int32_t end = trailing_white_space_start(bytes, begin, length);
  return text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

}  // namespace nalvo_desktop::shell
