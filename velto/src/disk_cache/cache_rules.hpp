// The HTTP caching rules of the media caches, the only place where Age, Date,
// Expires, Cache-Control, Pragma, Vary and the conditional request headers
// are read. They are those of a shared cache, read strictly: a value that
// cannot be read unambiguously makes a response not fresh or not storable,
// and makes a request skip the caches. Pure functions; they never fail.
#pragma once

#include <boost/beast/http/fields.hpp>

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>

#include "platform/client/client.hpp"
#include "velto/src/upstream/http_date.hpp"

namespace velto::segments {

using SystemTime = std::chrono::system_clock::time_point;
// The caches read dates strictly; the download writes its own.
using upstream::format_http_date;
using upstream::parse_cache_date;

// Header fields in order, names compared without regard to case, each line
// one value: the upstream answers and the stored copies of them.
using HeaderMap = platform::client::Headers;
// A client request's header fields.
using RequestHeaders = boost::beast::http::fields;

// An age: whole seconds and the nanoseconds below one second.
struct CacheAge {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const CacheAge&) const = default;
};

// How old a response is at `now`: the larger of its apparent age (now minus
// its Date) and its Age value plus `extra`. None when either header is
// repeated or unreadable.
std::optional<CacheAge> current_age(const HeaderMap& headers, SystemTime now, CacheAge extra = {});

// How long a shared cache may serve the response, in seconds, at most `cap`:
// s-maxage, else max-age, else Expires minus Date. None when the answer says
// no-store or no-cache, repeats a max-age, or cannot be read.
inline constexpr std::uint64_t kNoCap = UINT64_MAX;
std::optional<std::uint64_t> freshness_lifetime(const HeaderMap& headers, std::uint64_t cap = kNoCap);

// Whether a client request must skip the caches: a conditional request, or
// one that refuses cached or aged answers.
bool request_bypasses_cache(const RequestHeaders& headers);

// The upstream headers worth keeping with a stored or passed-on answer, in a
// fixed order of names, values unchanged.
HeaderMap retain_stored_headers(const HeaderMap& headers);

// Whether an upstream answer may be stored at all.
bool is_storable_response(const HeaderMap& headers);

// Whether every byte is a tab or visible ASCII (0x20 to 0x7E).
bool is_readable_value(std::string_view value);

// An optional "+" and one or more digits, below 2^64.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace velto::segments
