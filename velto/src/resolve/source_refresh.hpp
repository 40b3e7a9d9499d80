// What happens to a resolved source that has proved unusable (its media or
// playlists fail): its master is remembered as unready, a movy server that
// produced it is set aside for that title and episode, and every cache that
// could hand it out again lets go of it, so the next resolution of the request
// finds another. Only in-memory caches are touched; nothing here waits.
#pragma once

#include "velto/src/state/state.hpp"
#include "velto/src/sources/resolved_source.hpp"
#include "velto/src/sources/stream_request.hpp"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace velto {

// The upstream playlist addresses whose cached copies go with the source: its
// master, and the playlist that was being served when the failure came.
using FailedUrls = std::span<const std::string_view>;

// Removes the source's traces: the provider's own caches of the title and
// episode; the race and per-provider entries and the chosen-source entry's
// freshness, each only while it still holds this source's generation (a newer
// one stored meanwhile stays); the playlist cache under every failed address.
// Counts one source refresh.
void invalidate_source_caches(EngineState& state, const StreamRequest& request, const ResolvedSource& source,
                              FailedUrls failed_urls);

// What gave a source up. One failed segment, key, map or rendition says
// little about the master: the next resolution looks at it again (its
// readiness check decides) rather than passing it over. Only a failure of the
// master's own fetch or readiness check bars it for a while, with the movy
// server that produced it, remembering whether the provider answered with
// nothing to play (unavailable) or did not answer (an outage).
enum class RefreshCause : std::uint8_t { ResourceFailed, MasterUnavailable, MasterUnanswered };

// Invalidates the source so that the next resolution checks it anew; for a
// failed master, first marks the master unready and the movy server failed.
// Concurrent refreshes of one source are idempotent (apart from the count);
// the re-resolution that follows is joined in resolve_source.
void refresh_stream_source(EngineState& state, const StreamRequest& request, const ResolvedSource& source,
                           FailedUrls failed_urls, RefreshCause cause);

}  // namespace velto
