/*
 * Converts cue times between text and a count of milliseconds. Reading cuts the trimmed text at
 * its fraction mark, reads the clock part as seconds and the rest as milliseconds, and joins the
 * two; a part that does not read, or a sum too large, gives none. Writing takes the count apart
 * again by division and remainder.
 */
#include "velto/src/subtitles/cue_time.hpp"

#include "velto/src/subtitles/white_space.hpp"

#include <array>
#include <charconv>

namespace velto::subtitles {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more ASCII digits, as a number that fits in 64 bits.
std::optional<std::uint64_t> parse_digits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// The fraction's digits scaled to milliseconds: "5" is 500, "05" is 50.
std::optional<std::uint64_t> parse_fraction(std::string_view digits) {
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  const auto value = parse_digits(digits);
  if (!value) return std::nullopt;
  // Indexed by the number of digits, which the check above keeps within 1 to 3.
  constexpr std::array<std::uint64_t, 4> scale{0, 100, 10, 1};
  return *value * scale[digits.size()];
}

// "h:m:s" or "m:s" as whole seconds.
std::optional<std::uint64_t> parse_clock(std::string_view clock) {
  std::array<std::string_view, 3> pieces;
  std::size_t count = 0;
  while (true) {
    // Checked before storing, so a fourth piece, as in "1:2:3:4", is refused and not written past
    // the array.
    if (count == pieces.size()) return std::nullopt;
    const std::size_t colon = clock.find(':');
    pieces[count++] = clock.substr(0, colon);
    if (colon == std::string_view::npos) break;
    clock.remove_prefix(colon + 1);
  }
  if (count < 2) return std::nullopt;

  std::uint64_t seconds = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = parse_digits(pieces[i]);
    if (!value || (i > 0 && *value > 59)) return std::nullopt;
    // Each field moves the earlier ones up by a factor of 60: "1:02:03" goes 1, 62, 3723.
    if (__builtin_mul_overflow(seconds, 60u, &seconds) ||
        __builtin_add_overflow(seconds, *value, &seconds)) {
      return std::nullopt;
    }
  }
  return seconds;
}

// `value` must be below 100, or the first character is no digit.
char* write_two_digits(char* at, std::uint64_t value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

}  // namespace

std::optional<std::uint64_t> parse_cue_timestamp(std::string_view text) {
  text = trim_white_space(text);
  // The last mark cuts: in "1.2.3" the clock part is "1.2", which is then refused for its dot.
  const std::size_t mark = text.find_last_of(",.");
  if (mark == std::string_view::npos) return std::nullopt;
  const auto fraction = parse_fraction(text.substr(mark + 1));
  const auto seconds = parse_clock(text.substr(0, mark));
  if (!fraction || !seconds) return std::nullopt;
  std::uint64_t milliseconds = 0;
  if (__builtin_mul_overflow(*seconds, 1000u, &milliseconds) ||
      __builtin_add_overflow(milliseconds, *fraction, &milliseconds)) {
    return std::nullopt;
  }
  return milliseconds;
}

void append_cue_time(std::string& out, std::uint64_t milliseconds) {
  // Written into a local buffer and appended once: a file holds two of these
  // per cue, and hours below 100 need no general number formatting.
  std::array<char, 32> buffer;
  char* at = buffer.data();
  const std::uint64_t hours = milliseconds / 3'600'000;
  if (hours < 100) {
    at = write_two_digits(at, hours);
  } else {
    // The largest 64-bit count has 13 digits of hours, so this cannot run out of room, and the ten
    // characters that follow fit too.
    at = std::to_chars(at, buffer.data() + 20, hours).ptr;
  }
  *at++ = ':';
  // For 3,723,040 ms: 62 whole minutes leave 2, 3723 whole seconds leave 3, and the fraction is
  // 40, which gives "01:02:03.040".
  at = write_two_digits(at, milliseconds / 60'000 % 60);
  *at++ = ':';
  at = write_two_digits(at, milliseconds / 1'000 % 60);
  *at++ = '.';
  const std::uint64_t fraction = milliseconds % 1'000;
  *at++ = static_cast<char>('0' + fraction / 100);
  at = write_two_digits(at, fraction % 100);
  out.append(buffer.data(), at);
}

}  // namespace velto::subtitles
