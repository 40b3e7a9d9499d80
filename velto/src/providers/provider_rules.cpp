/*
 * Decides from a request's ids, title and episode which providers may be asked for it, in what
 * order and for how long. A request without a title counts as anime, and this split drives most of
 * the choices. provider_applies looks at the request alone and provider_configured at the
 * endpoints alone; any_provider_configured needs both to hold for the same raced provider. The
 * ultra-HD discovery builds its wider list from the same applicability rule.
 */
#include "velto/src/providers/provider_rules.hpp"

#include "velto/src/hls/variants.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace velto {

namespace {

bool present(std::int64_t id) { return id >= 1; }

}  // namespace

std::array<StreamProvider, 5> provider_priority_order(std::optional<StreamProvider> start) {
  auto order = kProviderPriority;
  if (!start) return order;
  auto at = std::find(order.begin(), order.end(), *start);
  // Rotation keeps the cyclic order: a start of Megavid gives Megavid, FramexTitle, Movy,
  // FramexAnime, Megaplay.
  if (at != order.end()) std::rotate(order.begin(), at, order.end());
  return order;
}

bool provider_applies(StreamProvider provider, const StreamRequest& request) {
  const bool anime = !request.title;
  const bool any_id = present(request.anilist_id) || present(request.mal_id);
  switch (provider) {
    // The one anime provider that needs neither id, so an anime request always has at least this
    // candidate.
    case StreamProvider::Megaplay: return anime;
    case StreamProvider::Megavid: return anime && any_id;
    case StreamProvider::FramexAnime: return anime && present(request.anilist_id);
    case StreamProvider::FramexTitle: return !anime;
    case StreamProvider::Movy: return !anime || any_id;
    // The framex movie servers land here. They take an anime only as episode 1 with an AniList id,
    // so a request with a title never reaches them.
    default: return anime && present(request.anilist_id) && request.episode == 1;
  }
}

bool provider_configured(StreamProvider provider, const upstream::Endpoints& endpoints) {
  using upstream::Endpoint;
  switch (provider) {
    case StreamProvider::Megaplay: return endpoints.configured(Endpoint::MegaplaySite);
    case StreamProvider::Megavid: return endpoints.configured(Endpoint::MegavidSite);
    case StreamProvider::FramexTitle: return endpoints.configured(Endpoint::TitlesApi);
    case StreamProvider::Movy: return endpoints.configured(Endpoint::MovyApi);
    default:  // the framex anime and movie servers share the API mirrors
      return endpoints.configured(Endpoint::FramexApi) || endpoints.configured(Endpoint::FramexApiB) ||
             endpoints.configured(Endpoint::FramexApiC);
  }
}

bool any_provider_configured(const StreamRequest& request, const upstream::Endpoints& endpoints) {
  // Only the raced providers count: a framex movie server that applies and has an address does not
  // make this true by itself.
  return std::any_of(kProviderPriority.begin(), kProviderPriority.end(), [&](StreamProvider provider) {
    return provider_applies(provider, request) && provider_configured(provider, endpoints);
  });
}

namespace {

// The raced provider whose first address `endpoint` is.
StreamProvider provider_of_entry(upstream::Endpoint endpoint) {
  using upstream::Endpoint;
  switch (endpoint) {
    case Endpoint::MegaplaySite: return StreamProvider::Megaplay;
    case Endpoint::MegavidSite: return StreamProvider::Megavid;
    case Endpoint::TitlesApi: return StreamProvider::FramexTitle;
    case Endpoint::MovyApi: return StreamProvider::Movy;
    default: return StreamProvider::FramexAnime;  // the API mirrors
  }
}

}  // namespace

std::vector<std::string> provider_variables(const StreamRequest& request) {
  std::vector<std::string> variables;
  for (auto endpoint : upstream::kStreamProviderEntries) {
    if (provider_applies(provider_of_entry(endpoint), request)) variables.push_back(upstream::variable_of(endpoint));
  }
  return variables;
}

std::chrono::seconds provider_budget(StreamProvider provider, const StreamRequest& request) {
  using std::chrono::seconds;
  // The cases are provider_index rows, not enumerator values, so the five framex movie servers
  // share row 3 and its 10 s. Row 5, movy, gets 18 s for a title and 14 s for an anime.
  switch (provider_index(provider)) {
    case 0:
    case 1: return seconds(5);
    case 2:
    case 3: return seconds(10);
    case 4: return seconds(18);
    default: return request.title ? seconds(18) : seconds(14);
  }
}

std::vector<StreamProvider> discovery_candidates(const StreamRequest& request,
                                                 std::optional<StreamProvider> excluded) {
  std::vector<StreamProvider> all(kProviderPriority.begin(), kProviderPriority.end());
  // The movie servers are the enumerators 0 to 4, which is what makes the cast valid; renumbering
  // them would break this loop.
  for (std::uint8_t server = 0; server <= 4; ++server) all.push_back(static_cast<StreamProvider>(server));
  // An empty `excluded` equals no provider, so it removes nothing. A title request keeps
  // FramexTitle and Movy at most.
  std::erase_if(all, [&](StreamProvider p) { return !provider_applies(p, request) || p == excluded; });
  return all;
}

bool has_uhd_variant(std::string_view master_text) {
  auto variants = hls::parse_stream_inf_variants(master_text);
  return std::any_of(variants.begin(), variants.end(), [](const auto& v) { return v.height >= kUhdHeight; });
}

bool has_uhd_variant(const ResolvedSource& source) {
  // Without a master text the answer is false, which means not known to be ultra-HD.
  return source.master_text && has_uhd_variant(*source.master_text);
}

std::string title_for_log(const StreamRequest& request) {
  if (!request.title) return "None";
  // Doubled braces are fmt's escape for literal ones, giving for example "Some(TitleKey { kind:
  // Tv, tmdb_id: 7, season: 2 })".
  return fmt::format("Some(TitleKey {{ kind: {}, tmdb_id: {}, season: {} }})",
                     request.title->kind == TitleKind::Tv ? "Tv" : "Movie", request.title->tmdb_id,
                     request.title->season);
}

}  // namespace velto
