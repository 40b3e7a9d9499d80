/*
 * Reads the duration, the intro and outro ranges and the server name from a loosely typed reply.
 * Numbers may arrive as JSON numbers or as text, and ranges as arrays or objects. Each field is
 * judged on its own, so an unusable one stays unset without spoiling the others.
 */
#include "velto/src/sources/skip_times.hpp"

#include "platform/text/unicode.hpp"
#include "velto/src/sources/json_members.hpp"
#include "velto/src/sources/language.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string>

namespace velto {

namespace {

// A decimal text such as "95", "95.5" or "-1e3", nothing else around it.
std::optional<double> parse_decimal(std::string_view text) {
  text = platform::unicode::trim_white_space(text);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // The whole text must be used up, so "95s" is refused rather than read as 95.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A number, or a text that holds one; only finite values count.
std::optional<double> loose_number(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<double> number;
  if (value->is_number()) number = value->get<double>();
  else if (value->is_string()) number = parse_decimal(value->get_ref<const std::string&>());
  // Texts such as "inf" and "nan" parse as numbers, so they have to be dropped here, before the
  // range comparisons.
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

}  // namespace

std::optional<SkipRange> parse_skip_range(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  const nlohmann::json* start = nullptr;
  const nlohmann::json* end = nullptr;
  if (value->is_array()) {
    // Elements after the second are ignored: [10, 95, 3] is the range from 10 to 95.
    if (value->size() < 2) return std::nullopt;
    start = &(*value)[0];
    end = &(*value)[1];
  } else if (value->is_object()) {
    start = json_member(*value, "start");
    end = json_member(*value, "end");
  } else {
    return std::nullopt;
  }
  auto from = loose_number(start);
  auto to = loose_number(end);
  // A range may start at 0 but has to have some length, so 0 to 90 passes while 90 to 90 and 90 to
  // 10 give none.
  if (!from || !to || *from < 0 || !(*from < *to)) return std::nullopt;
  return SkipRange{*from, *to};
}

SourceDetails parse_skip_times(const nlohmann::json& reply) {
  SourceDetails details;
  if (!reply.is_object()) return details;
  if (auto duration = loose_number(json_member(reply, "duration")); duration && *duration > 0) {
    details.duration = *duration;
  }
  details.intro = parse_skip_range(json_member(reply, "intro"));
  details.outro = parse_skip_range(json_member(reply, "outro"));
  // A server given as a number is kept as text, so 3 becomes "3".
  details.server = json_text_value(json_member(reply, "server"));
  return details;
}

}  // namespace velto
