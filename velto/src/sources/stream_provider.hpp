// The closed set of stream providers, by the byte value each one is stored as.
// The framex movie provider has five servers, so it owns byte values 0 to 4.
#pragma once

#include <cstdint>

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

}  // namespace velto
