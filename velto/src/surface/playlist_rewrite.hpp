// The text walkers that turn a provider's playlist into one that names only
// local proxy addresses. Each writes one output line per input line (trimmed,
// ended by a single line feed) into one buffer reserved up front, so a
// rewrite allocates once; every address is the caller's head text followed by
// the index in decimal, with no per-line allocation.
//
// Numbering: the writers count the same slots as the index lookups
// (hls::VariantLines for variants, master_tag_slots for tag playlists, every
// address line and URI attribute of a media playlist for resources), and a
// writer refuses a text in which some address does not resolve, so an index a
// player holds always names the address it was written for.
#pragma once

#include "velto/src/errors/stream_error.hpp"
#include "velto/src/hls/slots.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velto::surface {

enum class PlaylistMode : std::uint8_t { Master, Media };

// The bounds and the slot count are the playlist reader's; the rewriter
// applies them.
using hls::media_slot_count;
using hls::PlaylistBounds;

// Master when any trimmed line begins with "#EXT-X-STREAM-INF" (colon or not)
// or "#EXT-X-MEDIA:"; a media playlist otherwise, the empty text included.
PlaylistMode playlist_mode(std::string_view text);

// Whether a master names a session key or session data file by URI.
bool names_session_file(std::string_view text);

// The heads of a master's addresses: everything before the index.
struct MasterHeads {
  std::string_view variant;  // ".../variant?<q>&source_generation=<G>&variant="
  std::string_view tag;      // ".../resource?<q>&source_generation=<G>&master_resource="
  // ".../resource?<q>&source_generation=<G>&variant=-1&layout=<L>&resource=":
  // a resource of the master text itself, numbered as in a media playlist.
  // Empty when the master's own resources cannot be indexed (one of its
  // addresses does not resolve).
  std::string_view own = {};
};

// A master-mode master: each variant's address becomes the variant address of
// its slot, each "#EXT-X-MEDIA:" and "#EXT-X-I-FRAME-STREAM-INF:" URI the tag
// address of its position, each "#EXT-X-SESSION-KEY:" and
// "#EXT-X-SESSION-DATA:" URI (a key, a data file: no playlist) the address of
// its slot among the master's own resources; everything else is copied.
// Upstream when no variant was written or when one of those addresses does
// not resolve against `master_url` to https, or a session URI meets an empty
// `own` head; NotFound past `bounds` (failure_kind: the provider answered
// with a playlist no route serves).
Result<std::string> rewrite_master_playlist(std::string_view text, std::string_view master_url,
                                            const MasterHeads& heads, const PlaylistBounds& bounds = {});

// A media playlist: every address line and every tag's URI attribute becomes
// `head` followed by its slot number; every "#EXTINF:" line is written in
// the format's own form (hls::write_segment_info); a VOD playlist without its
// "#EXT-X-ENDLIST" gets one at its end (hls::UnsaidEnd). `slots` is the
// number of such slots when the caller knows it (it is counted otherwise).
// NotFound, as failure_kind says of a provider's answer with nothing to
// play, when there is no slot, when the segments make no usable time line
// (hls::SegmentTimeline), or when the slots or the output they make would
// pass `bounds`.
// Whether the addresses resolve is the caller's to check, against the index
// it serves them from.
Result<std::string> rewrite_media_playlist(std::string_view text, std::string_view head, std::size_t slots = 0,
                                           const PlaylistBounds& bounds = {});

}  // namespace velto::surface
