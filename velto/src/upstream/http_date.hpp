// HTTP dates in the three forms servers send: the fixed form
// ("Sun, 06 Nov 1994 08:49:37 GMT") and the two obsolete ones
// ("Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"). Strict:
// anything else is no date, so a garbled header falls back to a default
// instead of being read as some arbitrary instant.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace velto::upstream {

// `now` decides the century of the two-digit year form: a year that would lie
// more than 50 years ahead is read as the previous century's.
std::optional<std::chrono::system_clock::time_point> parse_http_date(
    std::string_view text, std::chrono::system_clock::time_point now);

}  // namespace velto::upstream
