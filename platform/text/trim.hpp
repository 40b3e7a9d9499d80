// Trimming and the visible-ASCII tests that header values, environment lists
// and page messages go through. One definition of each, so every part of the
// program agrees on what counts as white space and as visible text.
#pragma once

#include <string_view>

namespace platform::text {

// The UTF-8 text without Unicode White_Space characters (ICU's
// u_isUWhiteSpace: the ASCII blanks, U+0085, the no-break, ideographic and
// other Unicode spaces, the line and paragraph separators) at either end.
// Bytes that are not valid UTF-8 count as content and are never trimmed.
std::string_view trim_white_space(std::string_view text);
// The same, at the end only.
std::string_view trim_white_space_end(std::string_view text);

// The text without ASCII white space (tab, line feed, form feed, carriage
// return, space) at either end: the blanks around HTTP field values and
// list items.
std::string_view trim_ascii_white_space(std::string_view text);

// Every byte is visible ASCII: 0x20 (space) to 0x7E.
bool is_visible_ascii(std::string_view text);
// Every byte is visible ASCII or a horizontal tab: what a header value must
// be before it is believed, compared or passed on to another host.
bool is_visible_ascii_or_tab(std::string_view text);

}  // namespace platform::text
