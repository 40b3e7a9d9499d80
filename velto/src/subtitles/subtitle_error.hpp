// Why a subtitle file could not become WebVTT. The stream surface answers
// every one of them as the stream error `Upstream`.
#pragma once

#include <cstdint>
#include <string_view>

namespace velto::subtitles {

enum class SubtitleError : std::uint8_t {
  OddUtf16Length,     // UTF-16 input whose byte count is odd
  UnpairedSurrogate,  // UTF-16 input with a surrogate that has no partner
  InvalidUtf8,        // input that is not UTF-16 and not valid UTF-8
  NoCues,             // neither WebVTT nor a single usable SRT or ASS cue
};

// The name, as log events print it.
constexpr std::string_view to_string(SubtitleError error) {
  switch (error) {
    case SubtitleError::OddUtf16Length: return "OddUtf16Length";
    case SubtitleError::UnpairedSurrogate: return "UnpairedSurrogate";
    case SubtitleError::InvalidUtf8: return "InvalidUtf8";
    case SubtitleError::NoCues: return "NoCues";
  }
  return "NoCues";
}

}  // namespace velto::subtitles
