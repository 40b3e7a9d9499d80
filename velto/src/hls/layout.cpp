#include "velto/src/hls/layout.hpp"

#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"

namespace velto::hls {
namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) {
  for (const unsigned char byte : bytes) {
    hash ^= byte;
    hash *= kFnvPrime;
  }
  return hash;
}

std::string_view without_query_or_fragment(std::string_view reference) {
  return reference.substr(0, reference.find_first_of("?#"));
}

// The reference a line contributes as a resource slot, if it is one.
std::optional<std::string_view> slot_reference(std::string_view line) {
  const std::string_view trimmed = trim(line);
  if (trimmed.empty()) return std::nullopt;
  if (!is_comment_or_tag(trimmed)) return trimmed;
  if (auto uri = find_uri_attribute(trimmed)) return uri->value;
  return std::nullopt;
}

}  // namespace

std::string playlist_layout(std::string_view text) {
  std::uint64_t count = 0;
  std::uint64_t hash = kFnvOffset;
  for (const std::string_view line : Lines(text)) {
    const auto reference = slot_reference(line);
    if (!reference) continue;
    ++count;
    hash = fnv1a(hash, without_query_or_fragment(trim(*reference)));
    hash = fnv1a(hash, "\n");  // "ab","c" and "a","bc" must differ
  }
  return fmt::format("{}-{:016x}", count, hash);
}

bool layout_matches(std::string_view value, std::string_view text) { return value == playlist_layout(text); }

}  // namespace velto::hls
