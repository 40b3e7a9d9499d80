#include "velto/src/hls/slots.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"

namespace velto::hls {

std::size_t media_slot_count(std::string_view text) {
  std::size_t slots = 0;
  for (const std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    if (trimmed.empty()) continue;
    if (!is_comment_or_tag(trimmed) || find_uri_attribute(trimmed)) ++slots;
  }
  return slots;
}

}  // namespace velto::hls
