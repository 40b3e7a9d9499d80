// A movie or a show, as the movie database identifies it.
#pragma once

#include "velto/src/core/hashing.hpp"

#include <cstdint>

namespace velto {

enum class TitleKind : std::uint8_t { Movie = 0, Tv = 1 };

struct TitleKey {
  TitleKind kind = TitleKind::Movie;
  std::uint32_t tmdb_id = 0;
  std::uint16_t season = 0;  // 0 for a movie

  friend bool operator==(const TitleKey&, const TitleKey&) = default;
};

}  // namespace velto

template <>
struct std::hash<velto::TitleKey> {
  std::size_t operator()(const velto::TitleKey& k) const noexcept {
    return velto::hash_fields(k.kind, k.tmdb_id, k.season);
  }
};
