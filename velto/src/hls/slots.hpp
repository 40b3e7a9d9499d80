// How many addresses a playlist names, and how many a rewritten one may hold.
// The rewriter and the lists its indices point into count slots the same way.
#pragma once

#include <cstddef>
#include <string_view>

namespace velto::hls {

// How much one rewritten playlist may hold. Every slot grows by the length of
// a local address (a couple of hundred bytes), so a provider's playlist of a
// million one-byte lines would otherwise turn a 2 MB text into hundreds of MB
// per request. 50,000 slots is a day of two-second segments; a playlist past
// either bound is refused as TooLarge before its buffer is made.
struct PlaylistBounds {
  std::size_t max_slots = 50'000;
  std::size_t max_bytes = 16u << 20;
};

// The resource slots of a media playlist: its address lines and its tags'
// URI attributes. Counted without allocating.
std::size_t media_slot_count(std::string_view text);

// Whether a playlist of that many slots is past the bound: the routes refuse
// to serve it, so a readiness check of it fails too, rather than offer a
// playlist that no route will hand out.
inline bool exceeds_slot_bound(std::size_t slots, const PlaylistBounds& bounds = {}) {
  return slots > bounds.max_slots;
}

}  // namespace velto::hls
