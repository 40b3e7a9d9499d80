// HTTP dates in the three forms servers send: the fixed form
// ("Sun, 06 Nov 1994 08:49:37 GMT") and the two obsolete ones
// ("Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"). Anything
// else is no date, so a garbled header falls back to a default instead of
// being read as some arbitrary instant.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velto::upstream {

// `now` decides the century of the two-digit year form: a year that would lie
// more than 50 years ahead is read as the previous century's.
std::optional<std::chrono::system_clock::time_point> parse_http_date(
    std::string_view text, std::chrono::system_clock::time_point now);

// The stricter reading the caches use, where a misread Date or Expires would
// serve stale media for days: only ASCII, surrounding white space ignored,
// the weekday must be the date's own, no leap second, years 1970 to 9999,
// and a two-digit year below 70 is 20xx, else 19xx.
std::optional<std::chrono::system_clock::time_point> parse_cache_date(std::string_view text);

// `time` in the fixed form, whole seconds.
std::string format_http_date(std::chrono::system_clock::time_point time);

}  // namespace velto::upstream
