// The structural fingerprint of a media playlist, written into its resource
// addresses as the "layout" query value. A resource address is an index into
// the playlist as the engine reads it at request time, and the playlist cache
// fetches a fresh copy every few minutes: when a live or re-packaged playlist
// gains or loses a line, an old index would name another segment. The
// fingerprint lets the lookup notice that and answer Stale, which the player
// answers by reloading. Rotating tokens in query strings do not change it.
#pragma once

#include <string>
#include <string_view>

namespace velto::hls {

// The number of resource slots (address lines and tag lines with a URI
// attribute, resolvable or not: the one numbering of the rewrite) and an
// FNV-1a hash over each slot's reference without its query and fragment,
// written as "<count>-<16 hex digits>".
std::string playlist_layout(std::string_view text);

// True when `value` is the layout of `text`. An address without the value is
// not checked by the caller; any other text is a mismatch.
bool layout_matches(std::string_view value, std::string_view text);

}  // namespace velto::hls
