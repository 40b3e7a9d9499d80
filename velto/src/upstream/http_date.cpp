#include "velto/src/upstream/http_date.hpp"

#include <array>
#include <cstdint>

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

  bool literal(std::string_view expected) {
    if (!text_.starts_with(expected)) return false;
    text_.remove_prefix(expected.size());
    return true;
  }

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

struct Parts {
  int year, month, day, hour, minute, second;
};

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
  if (!r.one_of(kShortDays) || !r.literal(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.literal(" ")) return std::nullopt;
  auto month = r.one_of(kMonths);
  if (!month || !r.literal(" ")) return std::nullopt;
  auto year = r.digits(4);
  if (!year || !r.literal(" ")) return std::nullopt;
  p = {*year, *month + 1, *day, 0, 0, 0};
  auto full = read_time(r, p);
  if (!full || !r.literal(" GMT") || !r.done()) return std::nullopt;
  return full;
}

std::optional<Parts> rfc850_date(std::string_view text, int current_year) {
  Reader r(text);
  if (!r.one_of(kLongDays) || !r.literal(", ")) return std::nullopt;
  auto day = r.digits(2);
  if (!day || !r.literal("-")) return std::nullopt;
  auto month = r.one_of(kMonths);
  if (!month || !r.literal("-")) return std::nullopt;
  auto yy = r.digits(2);
  if (!yy || !r.literal(" ")) return std::nullopt;
  int year = current_year / 100 * 100 + *yy;
  if (year > current_year + 50) year -= 100;
  auto full = read_time(r, Parts{year, *month + 1, *day, 0, 0, 0});
  if (!full || !r.literal(" GMT") || !r.done()) return std::nullopt;
  return full;
}

std::optional<Parts> asctime_date(std::string_view text) {
  Reader r(text);
  if (!r.one_of(kShortDays) || !r.literal(" ")) return std::nullopt;
  auto month = r.one_of(kMonths);
  if (!month || !r.literal(" ")) return std::nullopt;
  std::optional<int> day;
  if (r.literal(" ")) {
    day = r.digits(1);
  } else {
    day = r.digits(2);
  }
  if (!day || !r.literal(" ")) return std::nullopt;
  auto full = read_time(r, Parts{0, *month + 1, *day, 0, 0, 0});
  if (!full || !r.literal(" ")) return std::nullopt;
  auto year = r.digits(4);
  if (!year || !r.done()) return std::nullopt;
  full->year = *year;
  return full;
}

std::optional<system_clock::time_point> to_time_point(const Parts& p) {
  year_month_day date{year{p.year}, month{static_cast<unsigned>(p.month)},
                      day{static_cast<unsigned>(p.day)}};
  if (!date.ok() || p.hour > 23 || p.minute > 59 || p.second > 60) return std::nullopt;
  return sys_days{date} + hours{p.hour} + minutes{p.minute} + seconds{p.second};
}

}  // namespace

std::optional<system_clock::time_point> parse_http_date(std::string_view text,
                                                        system_clock::time_point now) {
  int current_year = static_cast<int>(year_month_day{floor<days>(now)}.year());
  std::optional<Parts> parts = imf_fixdate(text);
  if (!parts) parts = rfc850_date(text, current_year);
  if (!parts) parts = asctime_date(text);
  if (!parts) return std::nullopt;
  return to_time_point(*parts);
}

}  // namespace velto::upstream
