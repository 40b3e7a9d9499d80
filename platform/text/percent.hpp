// Percent-decoding and lossy UTF-8 repair, as URL paths and keys need them.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Every '%' followed by two hexadecimal digits becomes that byte; any other
// '%' stays as it is.
std::string percent_decode(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one
// replacement per maximal invalid subpart, as the WHATWG decoder does).
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

}  // namespace platform::text
