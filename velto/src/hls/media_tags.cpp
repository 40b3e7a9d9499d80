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

std::optional<SegmentInfo> read_segment_info(std::string_view trimmed) {
  if (!starts_with_tag(trimmed, tag::kExtInf)) return std::nullopt;
  const std::string_view rest = trimmed.substr(tag::kExtInf.size());
  const std::size_t comma = rest.find(',');
  SegmentInfo info{.duration = trim(rest.substr(0, comma))};
  if (comma != std::string_view::npos) info.title = rest.substr(comma + 1);
  const std::string_view text = info.duration;
  if (!is_duration_text(text)) return std::nullopt;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), info.seconds, std::chars_format::fixed);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!(info.seconds <= kLongestSegmentSeconds)) return std::nullopt;
  return info;
}

std::optional<double> segment_duration(std::string_view trimmed) {
  const auto info = read_segment_info(trimmed);
  if (!info) return std::nullopt;
  return info->seconds;
}

void write_segment_info(std::string& out, const SegmentInfo& info) {
  out.append(tag::kExtInf).append(info.duration).append(1, ',').append(info.title);
}

void SegmentTimeline::take(const std::optional<SegmentInfo>& segment) {
  any_ = true;
  if (!segment) {
    unreadable_ = true;
    return;
  }
  if (segment->seconds > 0) lasts_ = true;
}

void UnsaidEnd::take(std::string_view trimmed) {
  if (trimmed == tag::kEndList) ended_ = true;
  if (starts_with_tag(trimmed, tag::kPlaylistType)) vod_ = trim(trimmed.substr(tag::kPlaylistType.size())) == "VOD";
}

}  // namespace velto::hls
