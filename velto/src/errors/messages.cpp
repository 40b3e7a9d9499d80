#include "velto/src/errors/messages.hpp"

#include <array>

namespace velto {

namespace {

// The UTF-8 forms of the Unicode White_Space characters, longest first so a
// multi-byte form is never mistaken for a shorter one.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\xE1\x9A\x80",  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // U+2000..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",  // U+2028 U+2029 U+202F U+205F
    "\xE3\x80\x80",  // U+3000
    "\xC2\x85", "\xC2\xA0",  // U+0085 U+00A0
    "\t", "\n", "\v", "\f", "\r", " ",
};

bool remove_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

void trim_trailing_white_space(std::string_view& text) {
  bool removed = true;
  while (removed && !text.empty()) {
    removed = false;
    for (std::string_view space : kWhiteSpace) {
      if (remove_suffix(text, space)) {
        removed = true;
        break;
      }
    }
  }
}

}  // namespace

std::string normalize_message(std::string_view message) {
  std::string_view text = message;
  while (remove_suffix(text, MESSAGE_SUFFIX) || remove_suffix(text, SELECTION_SUFFIX)) {
    trim_trailing_white_space(text);
    if (text.empty()) return std::string(MESSAGE_SUFFIX);
  }
  while (!text.empty() && (text.back() == '.' || text.back() == '!')) text.remove_suffix(1);
  std::string result;
  result.reserve(text.size() + MESSAGE_SUFFIX.size());
  result.append(text);
  result.append(MESSAGE_SUFFIX);
  return result;
}

}  // namespace velto
