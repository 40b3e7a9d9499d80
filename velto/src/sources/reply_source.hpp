// Reading one source object of a provider's reply: what its quality label
// says about the picture height, and which language its audio is in.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

// "1080p", "HD 720P", "1440p60" give their height, anything naming 4K or UHD
// 2160; a number counts only when 'p' follows it, no letter or digit stands
// before it, and it lies within 144 to 4320.
std::optional<std::uint32_t> parse_quality_label(std::string_view label);

// The language code of a source object's audio: its default (else first)
// audio track, then its "language", "audio" and "lang" members, then the
// part after the last '|' of its "quality"; "und" when none says.
std::string source_audio_language(const nlohmann::json& source);

}  // namespace velto
