/*
 * Shrinks a view from its end and copies the remaining text once, into the result, so the caller's
 * message stays unchanged.
 */
#include "velto/src/errors/messages.hpp"

#include "platform/text/trim.hpp"

namespace velto {

namespace {

bool remove_suffix(std::string_view& text, std::string_view suffix) {
  if (!text.ends_with(suffix)) return false;
  text.remove_suffix(suffix.size());
  return true;
}

}  // namespace

std::string normalize_message(std::string_view message) {
  std::string_view text = message;
  // Suffixes can be stacked: "Gone!" followed by SELECTION_SUFFIX, a space and MESSAGE_SUFFIX
  // takes two rounds to get back to "Gone!".
  while (remove_suffix(text, MESSAGE_SUFFIX) || remove_suffix(text, SELECTION_SUFFIX)) {
    text = platform::text::trim_white_space_end(text);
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
