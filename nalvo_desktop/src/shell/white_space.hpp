// Trimming by the Unicode White_Space property, which covers the no-break and
// ideographic spaces that a byte-level trim would keep.
#pragma once

#include <string_view>

namespace nalvo_desktop::shell {

// The UTF-8 text without White_Space characters at either end. Bytes that are not
// valid UTF-8 count as content and are never trimmed.
std::string_view trim_white_space(std::string_view text);

}  // namespace nalvo_desktop::shell
