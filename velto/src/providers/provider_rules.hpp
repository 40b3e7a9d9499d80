// Which providers a request is raced over, in which order, and how long one
// attempt of each may take.
#pragma once

#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/core/stream_provider.hpp"
#include "velto/src/sources/stream_request.hpp"
#include "velto/src/upstream/endpoints.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// The position of a provider's row in every per-provider table: 0 megaplay,
// 1 megavid, 2 framex anime, 3 framex movie (every server), 4 framex-title,
// 5 movy.
constexpr std::size_t provider_index(StreamProvider provider) {
  return is_framex_movie(provider) ? 3 : static_cast<std::uint8_t>(provider) - 5;
}

inline constexpr std::size_t kProviderKinds = 6;

// The ordinary race order. Framex movie servers are not raced; only the
// ultra-HD discovery tries them.
inline constexpr std::array<StreamProvider, 5> kProviderPriority = {
    StreamProvider::FramexAnime, StreamProvider::Megaplay, StreamProvider::Megavid,
    StreamProvider::FramexTitle, StreamProvider::Movy};

// The priority order rotated so that `start` comes first; a start that is
// already first, not in the order, or none leaves it as it is.
std::array<StreamProvider, 5> provider_priority_order(std::optional<StreamProvider> start);

// Whether the provider can serve the request at all.
bool provider_applies(StreamProvider provider, const StreamRequest& request);

// Whether the provider has the first address it needs; one without it finds
// nothing, so no one is offered it.
bool provider_configured(StreamProvider provider, const upstream::Endpoints& endpoints);

// Whether a provider the request is raced over has its first address. Without
// one the race could only end in "not found".
bool any_provider_configured(const StreamRequest& request, const upstream::Endpoints& endpoints);

// The variables that would give the request a provider: the first address of
// each raced provider that applies to it, in the endpoints table's order
// ("NALVO_ENDPOINT_TITLES_API" and "NALVO_ENDPOINT_MOVY_API" for a movie).
std::vector<std::string> provider_variables(const StreamRequest& request);

// The time one attempt of the provider may take for the request.
std::chrono::seconds provider_budget(StreamProvider provider, const StreamRequest& request);

// The discovery's candidates in their fixed order: the race order, then the
// five framex movie servers; only those that apply and are not `excluded`.
std::vector<StreamProvider> discovery_candidates(const StreamRequest& request,
                                                 std::optional<StreamProvider> excluded);

// Whether the source's master offers a variant of at least 2160 lines: what
// the ultra-HD discovery looks for, and what a framex movie source must have.
inline constexpr std::uint32_t kUhdHeight = 2160;
bool has_uhd_variant(const ResolvedSource& source);
bool has_uhd_variant(std::string_view master_text);

// The request's own readable form of its title in log events: "None" for an
// anime request.
std::string title_for_log(const StreamRequest& request);

}  // namespace velto
