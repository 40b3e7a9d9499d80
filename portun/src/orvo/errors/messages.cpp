/*
 * Strips known endings from a message and puts the service's own back, so decorating an already
 * decorated message leaves a single suffix.
 */
#include "portun/src/orvo/errors/messages.hpp"

#include "platform/text/trim.hpp"

namespace orvo {

std::string clean_error_message(std::string_view message) {
  std::string_view text = platform::text::trim_white_space_end(message);
  // Each round removes one suffix, so stacked or mixed ones all go; the loop ends when neither
  // matches.
  for (;;) {
    if (text.ends_with(kMessageSuffix)) {
      text.remove_suffix(kMessageSuffix.size());
    } else if (text.ends_with(kSelectionSuffix)) {
      text.remove_suffix(kSelectionSuffix.size());
    } else {
      break;
    }
    text = platform::text::trim_white_space_end(text);
  }
  while (!text.empty() && (text.back() == '.' || text.back() == '!')) text.remove_suffix(1);
  return std::string(text);
}

std::string decorate_error_message(std::string_view message) {
  std::string text = clean_error_message(message);
  text += kMessageSuffix;
  return text;
}

}  // namespace orvo
