#include "velto/src/resolve/source_refresh.hpp"

#include "velto/src/sources/movy_servers.hpp"
#include "velto/src/fetch/playlist_cache.hpp"
#include "velto/src/sources/source_key.hpp"

namespace velto {
namespace {

std::uint32_t episode_of(const StreamRequest& request) {
  return request.episode < 0 ? 0u : static_cast<std::uint32_t>(request.episode);
}

// The movie-database title and episode movy addresses the request by: the
// request's own for a movie or show, the cached mapping for anime (never
// looked up here).
std::optional<MovyMedia> movy_media_of(EngineCaches& caches, const StreamRequest& request) {
  if (request.title) return MovyMedia{*request.title, episode_of(request)};
  return caches.movy.id_map.get({request.anilist_id, request.mal_id, episode_of(request)});
}

void invalidate_provider_caches(EngineCaches& caches, const StreamRequest& request, StreamProvider provider) {
  switch (provider) {
    case StreamProvider::FramexAnime:
      caches.framex.sources.remove({request.anilist_id, episode_of(request)});
      return;
    case StreamProvider::FramexTitle:
      if (request.title) caches.titles.streams.invalidate_if(titles_stream_entry_matches(*request.title, request.episode));
      return;
    case StreamProvider::Movy:
      if (auto media = movy_media_of(caches, request)) {
        caches.movy.sources.invalidate_if(movy_sources_entry_matches(media->title, media->episode));
      }
      return;
    default:
      return;
  }
}

// The master passed over by resolutions for a while, and the movy server
// that produced it skipped for the title and episode.
void bar_master(EngineCaches& caches, const StreamRequest& request, const ResolvedSource& source,
                StreamErrorKind failure) {
  caches.unready_master_cache.insert(source.url, failure);
  if (source.provider != StreamProvider::Movy || !source.details.server) return;
  const auto server = movy_server_named(*source.details.server);
  if (!server) return;
  if (auto media = movy_media_of(caches, request)) {
    caches.movy.server_memo.insert({media->title, media->episode, std::string(*server)}, MovyServerNote{});
  }
}

}  // namespace

void invalidate_source_caches(EngineState& state, const StreamRequest& request, const ResolvedSource& source,
                              FailedUrls failed_urls) {
  auto& caches = state.caches;
  const std::uint64_t generation = source.generation;
  const auto same_generation = [generation](const SharedSource& held) {
    return held && held->generation == generation;
  };
  invalidate_provider_caches(caches, request, source.provider);
  // Conditional removals: a source of another generation stored between a
  // look and a removal must survive, so the check and the removal are one.
  caches.race_cache.remove_if(race_key(request), same_generation);
  caches.provider_source_cache.remove_if(source_cache_key(source.provider, request), same_generation);
  for (const std::string_view address : failed_urls) {
    caches.playlist_cache.remove(playlist_cache_key(source.provider, address));
  }
  if (auto entry = caches.source_cache.get(request); entry && same_generation((*entry)->source)) {
    (*entry)->stale.store(true);
  }
  state.stats.source_refreshes.add();
}

void refresh_stream_source(EngineState& state, const StreamRequest& request, const ResolvedSource& source,
                           FailedUrls failed_urls, RefreshCause cause) {
  if (cause == RefreshCause::MasterUnavailable) bar_master(state.caches, request, source, StreamErrorKind::NotFound);
  if (cause == RefreshCause::MasterUnanswered) bar_master(state.caches, request, source, StreamErrorKind::Upstream);
  invalidate_source_caches(state, request, source, failed_urls);
}

}  // namespace velto
