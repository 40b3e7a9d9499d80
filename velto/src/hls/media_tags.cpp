#include "velto/src/hls/media_tags.hpp"

#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/tags.hpp"

#include <algorithm>
#include <charconv>

namespace velto::hls {
namespace {

// Only what the format's decimals are made of: the number reader would also
// take a sign, an exponent, "inf" and "nan".
bool is_duration_text(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

}  // namespace

std::optional<double> segment_duration(std::string_view trimmed) {
  if (!starts_with_tag(trimmed, tag::kExtInf)) return std::nullopt;
  std::string_view text = trimmed.substr(tag::kExtInf.size());
  text = trim(text.substr(0, text.find(',')));
  if (!is_duration_text(text)) return std::nullopt;
  double seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(seconds <= kLongestSegmentSeconds)) return std::nullopt;
  return seconds;
}

void UnsaidEnd::take(std::string_view trimmed) {
  if (trimmed == tag::kEndList) ended_ = true;
  if (starts_with_tag(trimmed, tag::kPlaylistType)) vod_ = trim(trimmed.substr(tag::kPlaylistType.size())) == "VOD";
}

}  // namespace velto::hls
