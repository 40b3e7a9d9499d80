#include "velto/src/core/env_settings.hpp"

#include <fmt/format.h>

#include "platform/log/log.hpp"

namespace velto {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Whole {
  std::uint64_t value = 0;
  bool too_large = false;  // more than 64 bits hold
};

// Digits; a number too large to hold is told apart from one that is no
// number, for the warning's sake.
std::optional<Whole> parse_whole(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Whole whole;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (whole.too_large || whole.value > (kMax - digit) / 10) {
      whole = {kMax, true};
    } else {
      whole.value = whole.value * 10 + digit;
    }
  }
  return whole;
}

}  // namespace

void warn_unusable_setting(std::string_view name, std::string_view given, std::string_view reason,
                           std::string_view used) {
  // The value is quoted and escaped: it may be empty, or hold anything.
  platform::log::warn(kSettingsLogTarget, fmt::format("{}={:?} {}; using {}", name, given, reason, used));
}

std::uint64_t read_whole_setting(const platform::env::Lookup& env, const WholeSetting& setting) {
  const auto text = env(setting.name);
  if (!text) return setting.fallback;
  const auto value = parse_whole(*text);
  auto replace = [&](std::string reason, std::uint64_t used) {
    warn_unusable_setting(setting.name, *text, reason, std::to_string(used));
    return used;
  };
  if (!value) return replace("is not a whole number", setting.fallback);
  // More than 64 bits hold is no number the engine can count with at all.
  if (value->too_large) return replace("is too large", setting.fallback);
  if (value->value < setting.min) return replace(fmt::format("is below {}", setting.min), setting.fallback);
  if (value->value > setting.max) {
    const std::uint64_t used = setting.above == WholeSetting::Above::max ? setting.max : setting.fallback;
    return replace(fmt::format("is above {}", setting.max), used);
  }
  return value->value;
}

std::optional<std::uint64_t> parse_gib(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (whole.empty() && fraction.empty()) return std::nullopt;
  std::uint64_t units = 0;
  for (char c : whole) {
    if (!is_digit(c)) return std::nullopt;
    units = units > kMax / 10 ? kMax : units * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // The fraction's first 19 digits fit 64 bits; later ones are below a byte.
  std::uint64_t numerator = 0;
  unsigned __int128 denominator = 1;
  for (std::size_t i = 0; i < fraction.size(); ++i) {
    if (!is_digit(fraction[i])) return std::nullopt;
    if (i >= 19) continue;
    numerator = numerator * 10 + static_cast<std::uint64_t>(fraction[i] - '0');
    denominator *= 10;
  }
  const unsigned __int128 bytes =
      static_cast<unsigned __int128>(units) * kGiB + static_cast<unsigned __int128>(numerator) * kGiB / denominator;
  return bytes > kMax ? kMax : static_cast<std::uint64_t>(bytes);
}

std::string gib_text(std::uint64_t bytes) {
  if (bytes % kGiB == 0) return fmt::format("{} GiB", bytes / kGiB);
  return fmt::format("{:.4g} GiB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

}  // namespace velto
