// Reading a deciphered movy sources document and judging what it points at:
// the playlists it lists, whether a media playlist is a finished one of the
// title's length, the sound track's language in an MP4 initialization
// segment, and whether a language suits the viewer's request. Nothing here
// fails: malformed input reads as absent.
#pragma once

#include "velto/src/sources/stream_request.hpp"
#include "velto/src/sources/titles_candidates.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Only this many "sources" items are looked at, whatever their shape.
inline constexpr std::size_t kMovySourcesRead = 32;

// The "playlist" address first (language `server_language`, no height),
// then each usable "sources" item, one record per address.
std::vector<TitleSource> parse_movy_sources_reply(const nlohmann::json& document, std::string_view server_language,
                                                  std::string_view server_name);

// An absolute address whose path ends in ".m3u8" and that the engine may
// fetch; none otherwise.
std::optional<std::string> movy_playlist_url(std::string_view address);


// The summed segment durations of a finished media playlist (no master
// tags, "#EXT-X-ENDLIST", positive finite durations); none otherwise.
std::optional<double> finished_media_playlist_length(std::string_view playlist);

// A finished media playlist whose length is within the tolerance of
// `expected` seconds: 15 % of it, at least 90 s and at most 900 s.
bool media_playlist_fits_duration(std::string_view playlist, double expected);

// A finished media playlist of the expected length; any finished one when
// the title's length is not known.
bool media_playlist_fits(std::string_view playlist, std::optional<double> expected);

// The language of the first sound track of an initialization segment, as a
// code; none when the boxes do not say or do not add up.
std::optional<std::string> mp4_audio_language(std::span<const unsigned char> segment);

// Whether audio in `language` suits the request: a title takes no language,
// "und" or its own primary tag; an anime "sub" takes "ja" and "dub" "en".
bool language_matches(const StreamRequest& request, const std::optional<std::string>& language);

}  // namespace velto
