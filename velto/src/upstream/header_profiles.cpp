/*
 * Works out which referer and origin headers go with a provider. The constructor copies the site
 * origins out of the endpoints table once, so later changes to that table are not seen. A stored
 * provider value first becomes a ProfileProvider, and the variant overload then picks the site and
 * builds the headers.
 */
#include "velto/src/upstream/header_profiles.hpp"

namespace velto::upstream {
namespace {

std::optional<std::string> site_of(const Endpoints& endpoints, Endpoint endpoint) {
  const auto& url = endpoints.get(endpoint);
  if (!url) return std::nullopt;
  return url->origin();
}

// Joins several lambdas into one callable, from which std::visit picks the overload for the
// alternative held. There is no catch-all, so a new alternative in ProfileProvider does not
// compile until it gets its own lambda.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::optional<ProfileProvider> profile_provider_from_byte(std::uint8_t byte) {
  switch (byte) {
    // These bytes equal the FramexServer values, which keeps the later index into framex_players_
    // in range: byte 2 becomes HogRider and reads the third slot.
    case 0: case 1: case 2: case 3: case 4:
      return FramexMovie{static_cast<FramexServer>(byte)};
    case 5: return Megaplay{};
    case 6: return Megavid{};
    case 7: return FramexAnime{};
    case 9: return FramexTitle{};
    case 10: return Movy{};
    default: return std::nullopt;
  }
}

HeaderProfiles::HeaderProfiles(const Endpoints& endpoints)
    : megaplay_(site_of(endpoints, Endpoint::MegaplaySite)),
      megavid_(site_of(endpoints, Endpoint::MegavidSite)),
      framex_media_(site_of(endpoints, Endpoint::FramexMedia)),
      framex_site_(site_of(endpoints, Endpoint::FramexSite)),
      movy_site_(site_of(endpoints, Endpoint::MovySite)) {
  auto a = site_of(endpoints, Endpoint::FramexPlayerA);
  // The slots follow the FramexServer numbers; servers 0 and 1 share one player site, hence the
  // same value twice.
  framex_players_ = {a, a, site_of(endpoints, Endpoint::FramexPlayerB),
                     site_of(endpoints, Endpoint::FramexPlayerC),
                     site_of(endpoints, Endpoint::FramexPlayerD)};
}

HeaderProfile HeaderProfiles::provider_header_profile(StreamProvider provider) const {
  auto known = profile_provider_from_byte(static_cast<std::uint8_t>(provider));
  if (!known) return {};
  return provider_header_profile(*known);
}

HeaderProfile HeaderProfiles::provider_header_profile(
    const ProfileProvider& provider) const {
  struct Choice {
    const std::optional<std::string>* site;
    bool with_origin;
  };
  Choice choice = std::visit(
      Overloaded{
          [&](const Megaplay&) { return Choice{&megaplay_, false}; },
          [&](const Megavid&) { return Choice{&megavid_, false}; },
          [&](const FramexAnime&) { return Choice{&framex_media_, true}; },
          [&](const FramexMovie& m) {
            return Choice{&framex_players_[static_cast<std::size_t>(m.server)], true};
          },
          [&](const FramexTitle&) { return Choice{&framex_site_, true}; },
          [&](const Movy&) { return Choice{&movy_site_, true}; },
      },
      provider);
  HeaderProfile headers;
  if (!*choice.site) return headers;
  // The stored site has no trailing slash, so the referer gets one here while the origin is sent
  // as it is.
  headers.emplace_back("referer", **choice.site + "/");
  if (choice.with_origin) headers.emplace_back("origin", **choice.site);
  return headers;
}

}  // namespace velto::upstream
