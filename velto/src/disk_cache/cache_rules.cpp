/*
 * Decides from header fields alone whether a request may use the caches, whether an answer may be
 * stored, how old it is and how long it stays fresh. The public functions share a small set of
 * helpers that walk the values of a field, cut them into comma-separated directives and compare
 * names without regard to case. No state is kept between calls. Doubt leads away from the cache:
 * an unreadable Cache-Control counts as a refusal, and an unreadable Age or Date gives no age.
 */
#include "velto/src/disk_cache/cache_rules.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace velto::segments {
namespace {

using namespace std::chrono;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// ASCII letters compared without regard to case; every other byte exactly.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Calls `f(value)` for every value of `name`, in order; stops when f returns false.
template <typename F>
void for_each_value(const HeaderMap& headers, std::string_view name, F&& f) {
  for (const auto& field : headers.fields()) {
    if (same_name(field.name, name) && !f(std::string_view(field.value))) return;
  }
}

template <typename F>
void for_each_value(const RequestHeaders& headers, std::string_view name, F&& f) {
  for (const auto& field : headers) {
    if (same_name(field.name_string(), name) &&
        !f(std::string_view(field.value().data(), field.value().size()))) {
      return;
    }
  }
}

template <typename H>
std::size_t count_values(const H& headers, std::string_view name) {
  std::size_t count = 0;
  // The comma expression counts the value and then yields true, so the walk goes on to the end.
  for_each_value(headers, name, [&](std::string_view) { return ++count, true; });
  return count;
}

template <typename H>
std::optional<std::string_view> first_value(const H& headers, std::string_view name) {
  // The view points into the header's own storage, so it must not outlive or survive a change to
  // the headers.
  std::optional<std::string_view> first;
  for_each_value(headers, name, [&](std::string_view value) { return first = value, false; });
  return first;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct Directive {
  std::string_view name;
  std::string_view argument;
};

// Splits at the first equals sign, so max-age="60" gives the name max-age and the argument 60.
// Blanks are trimmed before the quotes are removed, not after: max-age=" 60" keeps its inner space
// and later fails as a number. A piece without an equals sign gets an empty argument.
Directive read_directive(std::string_view piece) {
  const auto equals = piece.find('=');
  if (equals == std::string_view::npos) return {trim(piece), {}};
  std::string_view argument = trim(piece.substr(equals + 1));
  while (!argument.empty() && argument.front() == '"') argument.remove_prefix(1);
  while (!argument.empty() && argument.back() == '"') argument.remove_suffix(1);
  return {trim(piece.substr(0, equals)), argument};
}

// Calls `f(directive)` for each comma-separated piece of a readable value.
// Quotes do not protect commas: a quoted comma cuts too.
template <typename F>
void for_each_directive(std::string_view value, F&& f) {
  for (;;) {
    const auto comma = value.find(',');
    f(read_directive(value.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

bool named(std::string_view name, std::string_view expected) { return same_name(name, expected); }

bool named_any(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view n) { return named(name, n); });
}

// Whether any value of `name` is unreadable or holds a directive named one of `names`.
template <typename H>
bool has_directive(const H& headers, std::string_view name, std::initializer_list<std::string_view> names) {
  bool found = false;
  for_each_value(headers, name, [&](std::string_view value) {
    // An unreadable value counts as a match, because both callers treat a match as a reason to
    // stay away from the cache.
    if (!is_readable_value(value)) return found = true, false;
    for_each_directive(value, [&](Directive d) { found = found || named_any(d.name, names); });
    return !found;
  });
  return found;
}

// Nanoseconds truncated to the 100 ns steps time stamps are compared in.
CacheAge to_age(nanoseconds span) {
  // For example, 1,234,567,890 ns become 12,345,678 ticks, which give 1 second and 234,567,800 ns.
  // The span must not be negative, or the unsigned seconds would wrap; current_age checks this
  // first.
  const auto ticks = span.count() / 100;
  return {static_cast<std::uint64_t>(ticks / 10'000'000),
          static_cast<std::uint32_t>(ticks % 10'000'000 * 100)};
}

CacheAge saturating_add(CacheAge a, CacheAge b) {
  // With both parts below one second the sum stays under 2,000,000,000, which fits 32 bits and
  // needs at most one carry.
  std::uint32_t nanos = a.nanos + b.nanos;
  std::uint64_t carry = 0;
  if (nanos >= 1'000'000'000) {
    nanos -= 1'000'000'000;
    carry = 1;
  }
  std::uint64_t seconds = 0;
  if (__builtin_add_overflow(a.seconds, b.seconds, &seconds) ||
      __builtin_add_overflow(seconds, carry, &seconds)) {
    // A sum past 64 bits becomes the largest age, so a huge Age value cannot wrap round to a young
    // one.
    return {UINT64_MAX, 999'999'999};
  }
  return {seconds, nanos};
}

std::optional<SystemTime> readable_date(std::optional<std::string_view> value) {
  if (!value || !is_readable_value(*value)) return std::nullopt;
  return parse_cache_date(*value);
}

}  // namespace

bool is_readable_value(std::string_view value) {
  return std::ranges::all_of(value, [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  // So "+60" reads as 60, while "+", "-1", " 60" and an empty text give none. A number of 2^64 or
  // more also gives none instead of wrapping.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::optional<CacheAge> current_age(const HeaderMap& headers, SystemTime now, CacheAge extra) {
  if (count_values(headers, "age") > 1 || count_values(headers, "date") > 1) return std::nullopt;
  CacheAge age;
  if (auto value = first_value(headers, "age")) {
    if (!is_readable_value(*value)) return std::nullopt;
    auto seconds = parse_unsigned_decimal(*value);
    if (!seconds) return std::nullopt;
    age.seconds = *seconds;
  }
  CacheAge apparent;
  if (auto value = first_value(headers, "date")) {
    auto date = readable_date(value);
    if (!date) return std::nullopt;
    // A Date ahead of the local clock leaves the apparent age at zero.
    if (now >= *date) apparent = to_age(duration_cast<nanoseconds>(now - *date));
  }
  // With a Date 30 seconds ago, Age 50 and 5 seconds extra, the result is the larger of 30 and 55,
  // so 55. Without either header the age is just the extra.
  return std::max(apparent, saturating_add(age, extra));
}

std::optional<std::uint64_t> freshness_lifetime(const HeaderMap& headers, std::uint64_t cap) {
  bool refused = false;
  // Both live outside the walk so that a repeat is noticed even when it stands on a second
  // Cache-Control line.
  std::optional<std::uint64_t> max_age, s_maxage;
  for_each_value(headers, "cache-control", [&](std::string_view value) {
    if (!is_readable_value(value)) return refused = true, false;
    for_each_directive(value, [&](Directive d) {
      // Returning here only skips one directive; the rest of this value is still walked, but can
      // no longer change the outcome.
      if (refused) return;
      if (named_any(d.name, {"no-store", "no-cache"})) {
        refused = true;
      } else if (named(d.name, "max-age") || named(d.name, "s-maxage")) {
        auto& seen = named(d.name, "max-age") ? max_age : s_maxage;
        auto seconds = parse_unsigned_decimal(d.argument);
        // A repeated directive is refused even if both numbers agree, and so is one with a missing
        // or malformed number.
        if (seen || !seconds) {
          refused = true;
        } else {
          seen = seconds;
        }
      }
    });
    return !refused;
  });
  if (refused) return std::nullopt;
  // With max-age=60, s-maxage=600 and a cap of 300 the result is 300; max-age is not consulted.
  if (s_maxage) return std::min(cap, *s_maxage);
  if (max_age) return std::min(cap, *max_age);

  auto expires = readable_date(first_value(headers, "expires"));
  auto date = readable_date(first_value(headers, "date"));
  if (!expires || !date) return std::nullopt;
  // Zero means known to be stale, unlike none. The early return also keeps a negative difference
  // from turning into a huge unsigned lifetime below.
  if (*expires < *date) return 0;
  return std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(duration_cast<seconds>(*expires - *date).count()));
}

bool request_bypasses_cache(const RequestHeaders& headers) {
  for (std::string_view name : {"if-range", "if-none-match", "if-modified-since", "if-match", "if-unmodified-since"}) {
    if (count_values(headers, name) > 0) return true;
  }
  // Only names are compared, so max-age=3600 skips the caches just as max-age=0 does.
  if (has_directive(headers, "cache-control", {"no-cache", "no-store", "max-age", "min-fresh"})) return true;
  bool pragma = false;
  for_each_value(headers, "pragma", [&](std::string_view value) {
    if (!is_readable_value(value)) return pragma = true, false;
    std::string_view rest = value;
    for (;;) {
      const auto comma = rest.find(',');
      // The whole trimmed piece must match, so no-cache with an argument does not count here,
      // unlike in Cache-Control.
      if (named(trim(rest.substr(0, comma)), "no-cache")) pragma = true;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    return !pragma;
  });
  return pragma;
}

HeaderMap retain_stored_headers(const HeaderMap& headers) {
  static constexpr std::array<std::string_view, 12> kKept{
      "content-type", "content-length", "content-range", "accept-ranges", "etag",        "last-modified",
      "cache-control", "date",          "age",           "expires",       "retry-after", "content-encoding"};
  HeaderMap kept;
  // Names form the outer loop, which gives the order of the list whatever the order received.
  // Repeated fields are all kept, so current_age can still notice a doubled Age or Date in a
  // stored copy.
  for (std::string_view name : kKept) {
    for (const auto& field : headers.fields()) {
      if (same_name(field.name, name)) kept.add(field.name, field.value);
    }
  }
  return kept;
}

bool is_storable_response(const HeaderMap& headers) {
  if (count_values(headers, "set-cookie") > 0 || count_values(headers, "content-range") > 0) return false;
  bool varies = false;
  for_each_value(headers, "vary", [&](std::string_view value) {
    // A blank Vary is ignored; any other value, readable or not, rules out storing.
    varies = !is_readable_value(value) || !trim(value).empty();
    return !varies;
  });
  if (varies) return false;
  // private blocks storing here, although freshness_lifetime does not look at it.
  return !has_directive(headers, "cache-control", {"no-store", "no-cache", "private"});
}

}  // namespace velto::segments
