// Cue times: read in the SRT and ASS forms, written in the WebVTT form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::subtitles {

// "[h:]m:s" then ',' or '.' and one to three fraction digits, white space
// around it ignored: "00:01:02,345", "0:01:02.345", "01:02.5", "1:02:03.04".
// Minutes and seconds are at most 59 when a field comes before them; the
// first field has no bound. Milliseconds, or none when the text is not such a
// time or does not fit in 64 bits.
std::optional<std::uint64_t> parse_cue_timestamp(std::string_view text);

// Appends "HH:MM:SS.mmm", hours with as many digits as they need (at least
// two): 3,661,005 ms is "01:01:01.005".
void append_cue_time(std::string& out, std::uint64_t milliseconds);

}  // namespace velto::subtitles
