#include "velto/src/engine/maintenance.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "velto/src/engine/caches.hpp"

namespace velto {

using namespace boost::asio::experimental::awaitable_operators;

// Every step empties its caches before it starts any maintenance run, so all
// the emptying of a trim happens before its task first suspends.

boost::asio::awaitable<void> trim_framex_caches() {
  FRAMEX_SOURCES_CACHE().invalidate_all();
  co_await FRAMEX_SOURCES_CACHE().run_pending_tasks();
}

boost::asio::awaitable<void> trim_titles_caches() {
  TITLES_STREAM_CACHE().invalidate_all();
  TITLES_SUBTITLES_CACHE().invalidate_all();
  TITLES_PROVIDERS_CACHE().invalidate_all();
  co_await (TITLES_STREAM_CACHE().run_pending_tasks() &&
            TITLES_SUBTITLES_CACHE().run_pending_tasks() &&
            TITLES_PROVIDERS_CACHE().run_pending_tasks());
}

boost::asio::awaitable<void> trim_movy_caches() {
  MOVY_JSON_CACHE().invalidate_all();
  MOVY_ID_MAP_CACHE().invalidate_all();
  MOVY_SOURCES_CACHE().invalidate_all();
  MOVY_SERVER_MEMO().invalidate_all();
  MOVY_SEED_CACHE().invalidate_all();
  co_await (MOVY_JSON_CACHE().run_pending_tasks() && MOVY_ID_MAP_CACHE().run_pending_tasks() &&
            MOVY_SOURCES_CACHE().run_pending_tasks() && MOVY_SERVER_MEMO().run_pending_tasks() &&
            MOVY_SEED_CACHE().run_pending_tasks());
}

boost::asio::awaitable<void> run_cache_maintenance() {
  PROVIDER_SOURCE_CACHE().invalidate_all();
  PROVIDER_ATTEMPT_MEMO().invalidate_all();
  RACE_CACHE().invalidate_all();
  PLAYLIST_CACHE().invalidate_all();
  PLAYLIST_RESOURCE_CACHE().invalidate_all();
  UNREADY_MASTER_CACHE().invalidate_all();
  PROBE_CACHE().invalidate_all();
  co_await (trim_framex_caches() && trim_titles_caches() && trim_movy_caches() &&
            PROVIDER_SOURCE_CACHE().run_pending_tasks() &&
            PROVIDER_ATTEMPT_MEMO().run_pending_tasks() && RACE_CACHE().run_pending_tasks() &&
            SOURCE_CACHE().run_pending_tasks() && PLAYLIST_CACHE().run_pending_tasks() &&
            PLAYLIST_RESOURCE_CACHE().run_pending_tasks() &&
            UNREADY_MASTER_CACHE().run_pending_tasks() && PROBE_CACHE().run_pending_tasks());
}

}  // namespace velto
