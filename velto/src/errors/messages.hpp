// The decorative ending of the engine's user-visible error texts, and the one
// function that puts it on texts made at run time.
#pragma once

#include <string>
#include <string_view>

namespace velto {

// Ends every user-visible error text of the engine.
inline constexpr std::string_view MESSAGE_SUFFIX = "... /\xE1\x90\xA0 - \xCB\x95 -\xE3\x83\x9E";

// Ends the event text that reports a chosen stream source.
inline constexpr std::string_view SELECTION_SUFFIX =
    "!! (\xCB\xB5\xE2\x97\x9D \xE2\xA9\x8A  \xE2\x97\x9C\xCB\xB5\xE3\x83\x9E";

// Strips every trailing suffix of either form (with the white space before
// it), then trailing '.' and '!', and appends MESSAGE_SUFFIX once. Text that
// is not directly before a removed suffix is kept as it is, white space included.
std::string normalize_message(std::string_view message);

}  // namespace velto
