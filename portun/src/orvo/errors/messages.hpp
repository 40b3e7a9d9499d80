// How the service's messages read: every text it writes into an error body or
// a warning ends with the service's suffix, written once however often a
// message passes through.
#pragma once

#include <string>
#include <string_view>

namespace orvo {

// Ends every message the service writes into an error body or a warning.
inline constexpr std::string_view kMessageSuffix = "... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";
// Recognised and removed, never appended.
inline constexpr std::string_view kSelectionSuffix =
    "!! (\xCB\xB5\xE2\x97\x9D \xE2\xA9\x8A  \xE2\x97\x9C\xCB\xB5\xE3\x83\x9E";

// Trailing white space (leading white space stays), then, repeatedly, either
// suffix with the white space before it, then trailing '.' and '!'.
std::string clean_error_message(std::string_view message);

// The cleaned message followed by the suffix.
std::string decorate_error_message(std::string_view message);

}  // namespace orvo
