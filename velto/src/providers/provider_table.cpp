/*
 * Fills one slot per provider kind, placed by provider_index so that lookups by the same function
 * find the right routine. The decipher step is the only dependency passed in, and movy and the
 * framex movie routine both receive it.
 */
#include "velto/src/providers/provider_table.hpp"

#include "velto/src/providers/movy/movy_provider.hpp"
#include "velto/src/providers/framex/anime_provider.hpp"
#include "velto/src/providers/framex/movie_provider.hpp"
#include "velto/src/providers/megaplay/megaplay_provider.hpp"
#include "velto/src/providers/megavid/megavid_provider.hpp"
#include "velto/src/providers/titles/titles_provider.hpp"

namespace velto {

ProviderTable provider_table_with(std::shared_ptr<const MovyDecipher> decipher) {
  ProviderTable table;
  table[provider_index(StreamProvider::Movy)] = movy_extraction(decipher);
  table[provider_index(StreamProvider::Megaplay)] = megaplay::resolve_megaplay;
  table[provider_index(StreamProvider::Megavid)] = megavid::resolve_megavid;
  table[provider_index(StreamProvider::FramexAnime)] = framex::resolve_framex_anime;
  // FramexMovie0 stands for all five movie servers, which share one index. This is the last use of
  // `decipher`, so it may be moved; the movy line must stay above it.
  table[provider_index(StreamProvider::FramexMovie0)] = framex::framex_movie_extraction(std::move(decipher));
  table[provider_index(StreamProvider::FramexTitle)] = titles::resolve_framex_title;
  return table;
}

ProviderTable shipped_provider_table() { return provider_table_with(closed_movy_decipher()); }

}  // namespace velto
