// The anime client as the pages use it: one instance per page, on the
// browser's fetch, clock and storage. Tests build their own with fakes.
import { createAnimeCore, identityCacheKey } from './animeClient.js';
import { createAnimeFeeds } from './animeFeeds.js';
import { clientEnv } from './clientEnv.js';

export function createAnimeClient(overrides) {
  const core = createAnimeCore(clientEnv(overrides));
  const feeds = createAnimeFeeds(core);
  return {
    resolveAnimeIdentity: core.resolveAnimeIdentity,
    queryAnilist: core.queryAnilist,
    fetchKitsuAnime: core.fetchKitsuAnime,
    searchKitsu: core.searchKitsu,
    fetchAnikotoEpisodes: core.fetchAnikotoEpisodes,
    getAnimeEpisodeCount: core.getAnimeEpisodeCount,
    loadAnimeFeed: feeds.loadAnimeFeed,
    searchAnime: feeds.searchAnime,
    configureAnimeEndpoints: core.configureEndpoints,
    resetAnimeCaches() {
      core.reset();
      feeds.reset();
    },
  };
}

// The page's own instance asks the local server where the outside services
// are; tests build instances without it.
async function askPageEndpoints() {
  const response = await fetch('/api/anime/endpoints');
  return response.ok ? response.json() : null;
}

const page = createAnimeClient({ pageEndpoints: globalThis.location ? askPageEndpoints() : null });

export { identityCacheKey };
export const {
  resolveAnimeIdentity, queryAnilist, fetchKitsuAnime, searchKitsu, fetchAnikotoEpisodes,
  getAnimeEpisodeCount, loadAnimeFeed, searchAnime, configureAnimeEndpoints, resetAnimeCaches,
} = page;
