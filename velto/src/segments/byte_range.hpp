// The one "bytes=" range reader of the media replies, the pass-through and
// the subtitle replies, and the 416 reply it leads to. One range only: a list
// of ranges is refused rather than served in part.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/http/message.hpp"

namespace velto::segments {

// Inclusive offsets, start <= end < the body length.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The range a Range value asks of a body of `total` bytes; none when it is
// not satisfiable (unparsable, a list, past the end, or an empty body).
std::optional<ByteRange> parse_byte_range(std::string_view value, std::uint64_t total);

// 416 with only "content-range: bytes */<total>" and an empty body.
platform::http::Response range_not_satisfiable(std::uint64_t total);

// "bytes <start>-<end>/<total>"
std::string content_range_value(ByteRange range, std::uint64_t total);

}  // namespace velto::segments
