// The "referer" and "origin" a provider's own web player would send, added to
// every request made for that provider's sources. The sites come from the
// endpoints table; a provider whose site is not configured gets no header
// (its sources cannot be found in the first place).
#pragma once

#include "velto/src/core/stream_provider.hpp"
#include "velto/src/upstream/endpoints.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace velto::upstream {

// The framex movie servers, by number.
enum class FramexServer : std::uint8_t {
  Valkyrie0 = 0,
  Valkyrie1 = 1,
  HogRider = 2,
  Lavahound = 3,
  SuperBarbarian = 4,
};

// Which provider a request is made for, as far as headers care. A closed set:
// a framex movie request always names one of its five servers.
struct Megaplay {};
struct Megavid {};
struct FramexAnime {};
struct FramexMovie {
  FramexServer server;
};
struct FramexTitle {};
struct Movy {};
using ProfileProvider = std::variant<Megaplay, Megavid, FramexAnime, FramexMovie, FramexTitle, Movy>;

// The provider's header set from the stored byte form (0-4 framex movie
// server, 5 megaplay, 6 megavid, 7 framex anime, 9 framex title, 10 movy);
// none for every other byte, 8 included, so no table is ever read out of range.
std::optional<ProfileProvider> profile_provider_from_byte(std::uint8_t byte);

// Header fields in sending order: ("referer", ...) then ("origin", ...).
using HeaderProfile = std::vector<std::pair<std::string, std::string>>;

class HeaderProfiles {
 public:
  explicit HeaderProfiles(const Endpoints& endpoints);

  // "referer" first, then "origin" for every provider but megaplay and megavid.
  HeaderProfile provider_header_profile(const ProfileProvider& provider) const;
  // The same for the engine's stored provider value; nothing for a value
  // outside the set.
  HeaderProfile provider_header_profile(StreamProvider provider) const;

 private:
  // "https://host[:port]" of each configured site, without a trailing '/'.
  std::optional<std::string> megaplay_, megavid_, framex_media_, framex_site_, movy_site_;
  std::array<std::optional<std::string>, 5> framex_players_;
};

}  // namespace velto::upstream
