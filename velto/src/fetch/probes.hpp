// Proof that a candidate plays before it is offered: its playlists load and
// the first media bytes of its variants and audio renditions come back. A
// master is reduced to the playlists that passed.
#pragma once

#include "velto/src/fetch/fetch_context.hpp"
#include "velto/src/sources/resolved_source.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// One media address asked for its first KiB (a 200 or a 206 with at least one
// byte passes; a 404, a 410 or an empty body is NotFound, any other failure
// Upstream). A success is remembered for a minute per provider and address;
// concurrent askers share one request; a failure is not remembered.
boost::asio::awaitable<Result<void>> probe_url_cached(const FetchContext& fetch, StreamProvider provider,
                                                      std::string address);

// What a player needs first from a media playlist (its keys and maps before
// the first segment, and the first segment), all probed at once; the first
// failure decides. A text that is no playable media playlist
// (hls::media_playlist_urls refuses it) or that has more slots than the
// routes serve (hls::exceeds_slot_bound) is NotFound: the provider answered,
// with nothing to play.
boost::asio::awaitable<Result<void>> probe_urls_all(const FetchContext& fetch, std::string_view base,
                                                    std::string_view text, StreamProvider provider);

// Checks media playlists, variants or audio renditions alike (load the
// playlist, then probe it), a few at a time, each within its own limit, and
// reports (index, outcome) in the order the checks finish; a check that runs
// out of time is Upstream. `on_item` returning true stops the checks still
// running.
boost::asio::awaitable<void> await_readiness_probes(
    const FetchContext& fetch, std::vector<std::string> variant_urls, StreamProvider provider,
    std::function<bool(std::size_t index, Result<void> ready)> on_item);

// Whether the provider hands its master over as text rather than an address
// to load it from.
bool composes_master(StreamProvider provider);

// The text a readiness check gives the candidate, and whether it left
// variants out.
struct CheckedMaster {
  SharedText text;
  bool narrowed = false;
};

// The text the candidate is to carry: a media playlist as loaded, or its
// master reduced to what proved playable: the audio renditions that failed
// are taken out, and so is every variant that failed or whose audio group
// has no rendition left (hls::variants_with_audio). A failure is one of two
// kinds, for what the player is told: Upstream when the provider did not
// answer (a transport failure, a time-out, a server error, a rate limit; for
// a master, when that befell any of the playlists it names), NotFound when
// it answered with nothing to play (no such playlist or name, a text that is
// none, no playable segment, a playlist past the routes' bounds, an address
// the engine does not fetch).
boost::asio::awaitable<Result<CheckedMaster>> check_master_readiness(const FetchContext& fetch,
                                                                     const ResolvedSource& candidate);

// The text alone.
boost::asio::awaitable<Result<SharedText>> probe_master_readiness(const FetchContext& fetch,
                                                                  const ResolvedSource& candidate);

// The candidate carrying the text its readiness check returned, stamped with
// its generation. A master its provider composed is kept whole once a check
// has left variants out, so the next check of the candidate weighs every
// variant again rather than only the survivors.
ResolvedSource stamp_checked_source(ResolvedSource candidate, CheckedMaster checked);

}  // namespace velto
