/*
 * Reads ids out of loosely typed JSON into a table of slots and writes the filled slots back as
 * JSON. Numbers and strings go through separate rules that both end in text, and an unusable value
 * becomes an empty slot, not an error. Slot positions follow the shared key list, so reading and
 * writing must walk that same list.
 */
#include "portun/src/orvo/identity/id_sources.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/text/trim.hpp"

namespace orvo {

namespace {

// A positive, finite float as an id: whole values as integers (saturating),
// fractions in the shortest text that reads back as the same float.
std::optional<std::string> number_id_text(double value) {
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // too.
  if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
  if (std::trunc(value) == value) {
    constexpr double kSaturation = 9223372036854775807.0;
    // As a double the limit rounds up to 2^63, one more than the integer type holds, so equality
    // must saturate as well; casting it would be undefined.
    const auto whole = value >= kSaturation ? std::numeric_limits<std::int64_t>::max()
                                            : static_cast<std::int64_t>(value);
    return std::to_string(whole);
  }
  std::array<char, 400> text{};
  const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  return std::string(text.data(), written.ptr);
}

std::optional<std::string> string_id_text(std::string_view raw) {
  const std::string_view text = platform::text::trim_white_space(raw);
  if (text.empty() || text.front() == '-') return std::nullopt;
  if (std::ranges::all_of(text, [](char c) { return c == '0'; })) return std::nullopt;
  return std::string(text);
}

}  // namespace

bool IdSlots::any() const {
  return std::ranges::any_of(slots_, [](const auto& slot) { return slot.has_value(); });
}

std::optional<std::size_t> source_key_index(std::string_view key) {
  const auto it = std::ranges::find(kIdSourceKeys, key);
  if (it == kIdSourceKeys.end()) return std::nullopt;
  return static_cast<std::size_t>(it - kIdSourceKeys.begin());
}

std::optional<std::string> json_id_text(const nlohmann::json& value) {
  // Every JSON number passes through a double, so 21 and 21.0 both give "21", and integers beyond
  // 2^53 may be rounded.
  if (value.is_number()) return number_id_text(value.get<double>());
  if (value.is_string()) return string_id_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

IdSlots collect_request_ids(const nlohmann::json& object) {
  IdSlots slots;
  if (!object.is_object()) return slots;
  for (std::size_t i = 0; i < kIdSourceKeys.size(); ++i) {
    const auto it = object.find(kIdSourceKeys[i]);
    if (it != object.end()) slots.at(i) = json_id_text(*it);
  }
  return slots;
}

std::optional<std::string> ids_member_text(const nlohmann::json& object, std::string_view name) {
  // Lookup by name makes sense only on an object, so other JSON types are turned away first.
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

nlohmann::json write_ids_json(const IdSlots& ids) {
  auto object = nlohmann::json::object();
  for (std::size_t i = 0; i < kIdSourceKeys.size(); ++i) {
    if (const auto& id = ids.at(i)) object[std::string(kIdSourceKeys[i])] = *id;
  }
  return object;
}

}  // namespace orvo
