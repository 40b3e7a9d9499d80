// Caching header names and directives, the three date forms and their
// pieces at and past their bounds.
#include "velto/fuzz/mutation_tokens.hpp"

#include <array>

namespace velto::fuzz {
namespace {

constexpr std::array<std::string_view, 40> kTokens{
    "\n", "\r\n", ": ", ",", "=", "\"", "cache-control: ", "age: ", "date: ", "expires: ", "retry-after: ",
    "pragma: no-cache\n", "vary: *\n", "set-cookie: a=b\n", "content-range: bytes 0-1/2\n", "content-type: video/mp2t\n",
    "max-age=", "s-maxage=", "no-store", "no-cache", "private", "public", "must-revalidate",
    "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
    "Thu, 31 Dec 9999 23:59:59 GMT", "Mon, 29 Feb 2100 00:00:00 GMT", "Thu, 01 Jan 1970 00:00:00 GMT", "23:59:60",
    "GMT", "UTC", "Feb", "29", "-1", "0", "18446744073709551615", "18446744073709551616",
    std::string_view("\0\0", 2), "\xC8\0"};

}  // namespace

std::span<const std::string_view> mutation_tokens() { return kTokens; }

}  // namespace velto::fuzz
