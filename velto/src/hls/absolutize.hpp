// A playlist whose every address is absolute: what a playlist read from one
// address must become before it is kept under another (it was redirected).
#pragma once

#include "velto/src/errors/stream_error.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace velto::hls {

// Every address line and every URI="..." value resolved against `base` (https
// only). Lines end with a single line feed. Fails with Upstream when an
// address does not resolve, or when the text holds no address at all.
Result<std::string> absolutize_playlist(std::string_view base, std::string_view text);

}  // namespace velto::hls
