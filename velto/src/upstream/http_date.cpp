/*
 * Reads HTTP dates in three written forms and writes the fixed one. Both parsers pass the text to
 * any_form, whose readers fill a Parts, then settle the century of a two-digit year, have
 * to_seconds check the ranges and build the instant, and clamp it with on_the_clock. The century
 * must be settled before to_seconds, which would take 94 as the year 94.
 */
#include "velto/src/upstream/http_date.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>

namespace velto::upstream {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                    "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text; every reader consumes exactly what it matched.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // A mismatch consumes nothing, so one_of can try the next name and asctime_date can probe for a
  // padding space at the same position.
  bool literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }

  // Takes exactly `count` digits or fails with the text untouched; signs and blanks are not
  // digits. The callers ask for at most four, so the int cannot overflow.
  std::optional<int> digits(std::size_t count) {
    if (text_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      char c = text_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return value;
  }

  // Gives the index of the first name that matches, so "Nov" is 10 and callers add 1 for the
  // month. Taking the first match is enough because no name in these arrays is the beginning of
  // another.
  template <std::size_t N>
  std::optional<int> one_of(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

// The numbers as written, not yet checked: a day 31 in February or an hour 99 can stand here until
// to_seconds refuses it.
struct Parts {
  int year, month, day, hour, minute, second;
  int weekday = -1;             // 0 = Sunday, as written
  bool two_digit_year = false;  // the RFC 850 form: `year` is 0 to 99
};

// Reads "hh:mm:ss" into a copy of `p`, keeping the date fields the caller has already set. What
// follows the seconds differs between the forms, so the callers check it.
std::optional<Parts> read_time(Reader& r, Parts p) {
  auto h = r.digits(2);
  if (!h || !r.literal(":")) return std::nullopt;
  auto m = r.digits(2);
  if (!m || !r.literal(":")) return std::nullopt;
  auto s = r.digits(2);
  if (!s) return std::nullopt;
  p.hour = *h;
  p.minute = *m;
  p.second = *s;
  return p;
}

std::optional<Parts> imf_fixdate(std::string_view text) {
  Reader r(text);
  Parts p{};
  auto weekday = r.one_of(kShortDays);
  if (!weekday || !r.literal(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.literal(" ")) return std::nullopt;
  auto month = r.one_of(kMonths);
  if (!month || !r.literal(" ")) return std::nullopt;
  auto year = r.digits(4);
  if (!year || !r.literal(" ")) return std::nullopt;
  p = {*year, *month + 1, *day, 0, 0, 0, *weekday};
  auto full = read_time(r, p);
  if (!full || !r.literal(" GMT") || !r.done()) return std::nullopt;
  return full;
}

std::optional<Parts> rfc850_date(std::string_view text) {
  Reader r(text);
  auto weekday = r.one_of(kLongDays);
  if (!weekday || !r.literal(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.literal("-")) return std::nullopt;
  auto month = r.one_of(kMonths);
  if (!month || !r.literal("-")) return std::nullopt;
  auto yy = r.digits(2);
  if (!yy || !r.literal(" ")) return std::nullopt;
  // The final `true` leaves the century open: 94 stays 94 here, and each parser applies its own
  // rule to it.
  auto full = read_time(r, Parts{*yy, *month + 1, *day, 0, 0, 0, *weekday, true});
  if (!full || !r.literal(" GMT") || !r.done()) return std::nullopt;
  return full;
}

std::optional<Parts> asctime_date(std::string_view text) {
  Reader r(text);
  auto weekday = r.one_of(kShortDays);
  if (!weekday || !r.literal(" ")) return std::nullopt;
  auto month = r.one_of(kMonths);
  if (!month || !r.literal(" ")) return std::nullopt;
  std::optional<int> day;
  // A one-digit day is padded with a second space. In "Nov  6" the first space is consumed after
  // the month, the second here, and one digit follows; "Nov 16" takes the other branch.
  if (r.literal(" ")) {
    day = r.digits(1);
  } else {
    day = r.digits(2);
  }
  if (!day || !r.literal(" ")) return std::nullopt;
  // The year comes after the time in this form, so 0 holds its place until it is read below.
  auto full = read_time(r, Parts{0, *month + 1, *day, 0, 0, 0, *weekday});
  if (!full || !r.literal(" ")) return std::nullopt;
  auto year = r.digits(4);
  if (!year || !r.done()) return std::nullopt;
  full->year = *year;
  return full;
}

// Whole seconds hold every year the forms can write; the clock's nanoseconds
// end in 2262 and begin in 1677.
std::optional<sys_seconds> to_seconds(const Parts& p) {
  year_month_day date{year{p.year}, month{static_cast<unsigned>(p.month)},
                      day{static_cast<unsigned>(p.day)}};
  // ok() refuses days the month does not have, such as 30 February. Second 60 is let through as a
  // leap second and runs over in the sum: 23:59:60 becomes 00:00:00 of the next day.
  if (!date.ok() || p.hour > 23 || p.minute > 59 || p.second > 60) return std::nullopt;
  return sys_days{date} + hours{p.hour} + minutes{p.minute} + seconds{p.second};
}

// A date past the clock's range becomes its last (or first) whole second:
// "Expires: ... 9999" means "for as long as can be said", not a wrap-around
// into some arbitrary past.
system_clock::time_point on_the_clock(sys_seconds time) {
  // Rounding up here and down for kLast keeps both bounds inside the clock's range. The clamp must
  // happen in whole seconds, because converting to a finer clock unit first could already
  // overflow.
  constexpr sys_seconds kFirst = ceil<seconds>(system_clock::time_point::min());
  constexpr sys_seconds kLast = floor<seconds>(system_clock::time_point::max());
  return std::clamp(time, kFirst, kLast);
}

// At most one form can match a text, since they part right after the weekday: "Sun,", "Sunday," or
// "Sun ". The order of the tries therefore does not change the result.
std::optional<Parts> any_form(std::string_view text) {
  std::optional<Parts> parts = imf_fixdate(text);
  if (!parts) parts = rfc850_date(text);
  if (!parts) parts = asctime_date(text);
  return parts;
}

std::string_view trim_white_space(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// The text must match a form from end to end, surrounding blanks included. The weekday has to be a
// known name but is not compared with the date.
std::optional<system_clock::time_point> parse_http_date(std::string_view text,
                                                        system_clock::time_point now) {
  auto parts = any_form(text);
  if (!parts) return std::nullopt;
  if (parts->two_digit_year) {
    const int current_year = static_cast<int>(year_month_day{floor<days>(now)}.year());
    // Puts the year in the century of `now`, then steps back if that is over 50 years ahead. With
    // `now` in 2024, 30 becomes 2030, while 94 becomes 2094, which is past 2074, and so 1994.
    parts->year += current_year / 100 * 100;
    if (parts->year > current_year + 50) parts->year -= 100;
  }
  const auto time = to_seconds(*parts);
  if (!time) return std::nullopt;
  return on_the_clock(*time);
}

std::optional<system_clock::time_point> parse_cache_date(std::string_view text) {
  for (const char c : text) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // let them pass.
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  auto parts = any_form(trim_white_space(text));
  if (!parts) return std::nullopt;
  // A fixed split that needs no current time: 69 becomes 2069 and 70 becomes 1970.
  if (parts->two_digit_year) parts->year += parts->year < 70 ? 2000 : 1900;
  if (parts->year < 1970 || parts->year > 9999 || parts->second > 59) return std::nullopt;
  const auto time = to_seconds(*parts);
  // c_encoding counts from 0 for Sunday, the same order as the day name arrays, so the two numbers
  // compare directly. "Mon, 06 Nov 1994" fails here because that day was a Sunday.
  if (!time || weekday{floor<days>(*time)}.c_encoding() != static_cast<unsigned>(parts->weekday)) {
    return std::nullopt;
  }
  return on_the_clock(*time);
}

std::string format_http_date(system_clock::time_point time) {
  // Rounding down rather than towards zero keeps the time of day from going negative before 1970:
  // one second before the epoch is 23:59:59 on 31 December 1969.
  const auto day_start = floor<days>(time);
  const year_month_day date{day_start};
  const hh_mm_ss clock{floor<seconds>(time - day_start)};
  char text[40];
  // Passing data() to %s works because each name views a whole string literal, which ends in a
  // null character. A view of part of a string would print too much.
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT",
                kShortDays[weekday{day_start}.c_encoding()].data(), static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1].data(), static_cast<int>(date.year()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace velto::upstream
