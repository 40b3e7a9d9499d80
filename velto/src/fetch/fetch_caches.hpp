// The caches loading playlists and checking readiness work with: playlist
// texts by address, readiness probes that passed, and masters found not yet
// ready. The engine holds one of each in its cache list.
#pragma once

#include "velto/src/core/cache_options.hpp"
#include "velto/src/errors/stream_error.hpp"
#include "velto/src/sources/resolved_source.hpp"

#include <cstdint>
#include <string>

namespace velto {

// A master that failed its readiness check, with what the failure said:
// NotFound when the provider answered with nothing to play, Upstream when it
// did not answer. Either bars the master for a while; the kind is what a
// resolution that meets the master meanwhile reports, so an outage is not
// taken for an unavailable episode, nor the other way round.
using UnreadyMasterCache = EngineCache<std::string, StreamErrorKind>;
using PlaylistCache = EngineCache<std::string, SharedText>;
using ProbeCache = EngineCache<std::string, Presence>;

UnreadyMasterCache::Options unready_master_cache_options();
PlaylistCache::Options playlist_cache_options();
ProbeCache::Options probe_cache_options();

std::uint32_t playlist_entry_weigher(const std::string& key, const SharedText& text);

}  // namespace velto
