// The global half of a memory-pressure trim: empties the engine's global
// caches (resolved sources excepted, so a stream in progress keeps its source
// and generation) and runs their maintenance, which gives the memory back.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace velto {

boost::asio::awaitable<void> run_cache_maintenance();

boost::asio::awaitable<void> trim_framex_caches();
boost::asio::awaitable<void> trim_titles_caches();
boost::asio::awaitable<void> trim_movy_caches();

}  // namespace velto
