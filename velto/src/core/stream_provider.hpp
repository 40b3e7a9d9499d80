// The closed set of stream providers, by the byte value each one is stored as.
// The framex movie provider has five servers, so it owns byte values 0 to 4.
#pragma once

#include <cstdint>
#include <string_view>

namespace velto {

enum class StreamProvider : std::uint8_t {
  FramexMovie0 = 0,
  FramexMovie1 = 1,
  FramexMovie2 = 2,
  FramexMovie3 = 3,
  FramexMovie4 = 4,
  Megaplay = 5,
  Megavid = 6,
  FramexAnime = 7,
  FramexTitle = 9,
  Movy = 10,
};

constexpr bool is_framex_movie(StreamProvider provider) {
  return static_cast<std::uint8_t>(provider) <= static_cast<std::uint8_t>(StreamProvider::FramexMovie4);
}

// The text label in cache keys, logs and the generation hash. Every framex
// server, movie or anime, shares "framex".
constexpr std::string_view provider_label(StreamProvider provider) {
  switch (provider) {
    case StreamProvider::Megaplay: return "megaplay";
    case StreamProvider::Megavid: return "megavid";
    case StreamProvider::FramexTitle: return "framex-title";
    case StreamProvider::Movy: return "movy";
    default: return "framex";
  }
}

// The public name shown to the player and written into stream queries.
constexpr std::string_view provider_display_name(StreamProvider provider) {
  switch (provider) {
    case StreamProvider::Megaplay: return "luna";
    case StreamProvider::Megavid: return "nova";
    case StreamProvider::FramexTitle: return "deva";
    case StreamProvider::Movy: return "mira";
    default: return "orion";
  }
}

}  // namespace velto
