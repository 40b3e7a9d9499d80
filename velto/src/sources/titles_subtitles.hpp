// Subtitle tracks of the titles service's replies (and of movy's), made
// uniform and bounded: a reply may list hundreds of near-duplicates.
#pragma once

#include "platform/text/weburl.hpp"
#include "velto/src/sources/resolved_source.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace velto {

inline constexpr std::size_t kMaxTitlesSubtitles = 80;
inline constexpr std::size_t kMaxTitlesSubtitlesPerLanguageAndHost = 2;

// One item of a reply's "subtitles" list as the object the track parser
// reads ({"file", "label", "language", "default"}), or none when it has no
// usable address ("url", else "file", resolved against `base`).
std::optional<nlohmann::json> normalize_titles_subtitle(const nlohmann::json& item,
                                                        const platform::weburl::Url& base);

// The tracks of every reply's "subtitles", in order, one per address, at most
// two per language and host and at most 80 in all.
std::vector<SubtitleTrack> collect_titles_subtitles(std::span<const nlohmann::json> replies,
                                                    const platform::weburl::Url& base);

}  // namespace velto
