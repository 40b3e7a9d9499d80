// The anime catalogue client: AniList and Kitsu lists, anikoto episode lists
// and identities from the metadata service, each cached and shared between
// the callers that ask at the same time. The feed and search on top of it are
// in animeFeeds.js.
import { normalizeAnimeIds, normalizePositiveId } from '../shared/animeIds.js';
import { RequestError, notConfiguredError } from '../shared/messages.js';
import { toAbsoluteUrl, storageKey } from '../shared/pages.js';
import { proxyApiUrl } from '../shared/proxyRoutes.js';
import {
  abortReason, isAbortError, isObject, readJson, withTimeLimit,
} from '../shared/requests.js';
import { SharedRequests } from '../shared/sharedRequest.js';
import { contentMode } from '../shared/settings.js';
import { readStoredJson } from '../shared/storage.js';
import { TimedCache, isFresh } from '../shared/timedCache.js';
import { isPositiveInteger } from '../shared/episodeNumbers.js';
import {
  ANILIST_MEDIA_FIELDS, anikotoEpisodes, anilistMediaList, kitsuEntries, kitsuEpisodeCount,
} from './animeEntries.js';

export const IDENTITY_LIFETIME = 86400000;
export const LIST_LIFETIME = 1800000;
export const EPISODES_LIFETIME = 600000;
export const COUNT_LIFETIME = 600000;
export const COUNT_TIME_LIMIT = 20000;
export const EPISODE_COUNT_PREFIX = 'nalvo-anime-episode-count';

// The outside services, reached only through the proxy route. AniList and
// Kitsu publish official addresses; anikoto has none, so it is off until the
// page is told where it is: by the local server (env.pageEndpoints, a promise
// of its answer) or by configureAnimeEndpoints, which wins over the server.
export const DEFAULT_ANIME_ENDPOINTS = Object.freeze({
  anilist: 'https://graphql.anilist.co/',
  kitsu: 'https://kitsu.app/api/edge/',
  anikoto: null,
});

const catalogFailure = (status) =>
  new RequestError('anime catalog request failed', { code: 'ANIME_CATALOG_UNAVAILABLE', status });
const episodesFailure = (status) =>
  new RequestError('anime episode request failed', { code: 'ANIME_EPISODES_UNAVAILABLE', status });

// A base address joined with a path below it ("series/12").
function below(base, path) {
  return new URL(path, base.endsWith('/') ? base : `${base}/`).href;
}

const sortedPairs = (ids) => Object.entries(ids).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

export function identityCacheKey(request = {}) {
  const ids = normalizeAnimeIds(request?.ids);
  ids.anilist ??= normalizePositiveId(request?.anilistId);
  ids.mal ??= normalizePositiveId(request?.malId);
  for (const key of Object.keys(ids)) if (ids[key] === undefined) delete ids[key];
  const text = (value) => (typeof value === 'string' ? value : '');
  return JSON.stringify({
    ids: sortedPairs(ids),
    title: text(request?.title).trim().toLowerCase(),
    year: Number.isFinite(request?.year) ? request.year : 0,
    season: text(request?.season),
    format: text(request?.format),
  });
}

function identityBody(request) {
  const body = {
    ids: normalizeAnimeIds(request.ids),
    anilist_id: normalizePositiveId(request.anilistId),
    mal_id: normalizePositiveId(request.malId),
    title: request.title,
    year: request.year,
    season: request.season,
    format: request.format,
  };
  for (const key of Object.keys(body)) if (body[key] === undefined || body[key] === null) delete body[key];
  return JSON.stringify(body);
}

export function createAnimeCore(env) {
  const state = { generation: 0, endpoints: { ...DEFAULT_ANIME_ENDPOINTS } };
  const pinned = new Set();
  const told = Promise.resolve(env.pageEndpoints).then((given) => {
    if (!isObject(given)) return;
    for (const name of Object.keys(DEFAULT_ANIME_ENDPOINTS)) {
      if (pinned.has(name) || !Object.hasOwn(given, name)) continue;
      state.endpoints[name] = typeof given[name] === 'string' && given[name] ? given[name] : null;
    }
  }, () => {});
  // Every outside call waits for the server's answer once, so none goes to a
  // default address the user has moved.
  const endpoint = async (name) => {
    await told;
    return state.endpoints[name];
  };
  const identities = new TimedCache({ lifetime: IDENTITY_LIFETIME, now: env.now });
  const identityRequests = new SharedRequests();
  const lists = new TimedCache({ lifetime: LIST_LIFETIME, now: env.now });
  const listRequests = new SharedRequests();
  const episodes = new TimedCache({ lifetime: EPISODES_LIFETIME, now: env.now });
  const episodeRequests = new SharedRequests();
  const counts = new TimedCache({ lifetime: COUNT_LIFETIME, now: env.now });
  const countRequests = new SharedRequests();

  const passAbort = (signal) => abortReason(signal);
  const adultAllowed = () => contentMode(env.local) === 'adult';
  const key = (prefix, suffix) => storageKey(prefix, env.moduleUrl, suffix, env.location);

  async function resolveAnimeIdentity(request = {}, signal) {
    const cacheKey = identityCacheKey(request);
    const cached = identities.get(cacheKey);
    if (cached !== undefined) return cached;
    const generation = state.generation;
    return identityRequests.join(cacheKey, async (shared) => {
      let response;
      try {
        response = await env.fetch(toAbsoluteUrl('/api/anime/identity/resolve', env.location), {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: identityBody(request ?? {}),
          signal: shared,
        });
        if (!response.ok) return null;
        const reply = await readJson(response);
        if (!isObject(reply)) return null;
        const identity = { ...reply, ids: normalizeAnimeIds(reply.ids), titles: Array.isArray(reply.titles) ? reply.titles : [] };
        if (generation === state.generation) identities.set(cacheKey, identity);
        return identity;
      } catch (error) {
        if (shared.aborted || isAbortError(error)) throw error;
        return null;
      }
    }, { signal, leaveReason: passAbort });
  }

  // A catalogue reply as JSON; anything but a 2xx JSON reply is a failure.
  async function catalogJson(url, init, failure) {
    const response = await env.fetch(url, init);
    if (!response.ok) throw failure(response.status);
    const reply = await readJson(response, null);
    if (reply === null) throw failure(response.status);
    return reply;
  }

  async function queryAnilist(query, variables, signal) {
    const anilist = await endpoint('anilist');
    if (!anilist) throw notConfiguredError('AniList', ['NALVO_ENDPOINT_ANILIST_GRAPHQL']);
    const reply = await catalogJson(proxyApiUrl(anilist, env.location), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ query, variables }),
      signal,
    }, catalogFailure);
    return anilistMediaList(reply, { adultAllowed: adultAllowed() });
  }

  async function fetchKitsuAnime(url, signal) {
    return kitsuEntries(await catalogJson(proxyApiUrl(url, env.location), { signal }, catalogFailure));
  }

  async function searchKitsu(text, signal) {
    const kitsu = await endpoint('kitsu');
    if (!kitsu) throw catalogFailure();
    const query = `filter[text]=${encodeURIComponent(text)}&page[limit]=20&include=mappings`;
    return fetchKitsuAnime(`${below(kitsu, 'anime')}?${query}`, signal);
  }

  // One AniList list by sort order, cached per content mode.
  function anilistList(sort) {
    const listKey = `${sort}:${contentMode(env.local)}`;
    const cached = lists.get(listKey);
    if (cached !== undefined) return Promise.resolve(cached);
    const generation = state.generation;
    const query = `query ($page: Int) { Page(page: $page, perPage: 50) { media(sort: ${sort}, type: ANIME) { ${ANILIST_MEDIA_FIELDS} } } }`;
    return listRequests.join(listKey, async (signal) => {
      const list = await queryAnilist(query, { page: 1 }, signal);
      if (generation === state.generation) lists.set(listKey, list);
      return list;
    }, { leaveReason: passAbort });
  }

  async function fetchAnikotoEpisodes(ids, signal) {
    const anikoto = normalizeAnimeIds(ids).anikoto;
    if (!anikoto) return [];
    const cached = episodes.get(anikoto);
    if (cached !== undefined) return cached;
    const base = await endpoint('anikoto');
    if (!base) throw episodesFailure();
    const generation = state.generation;
    const url = below(base, `series/${encodeURIComponent(anikoto)}`);
    return episodeRequests.join(anikoto, async (shared) => {
      const list = anikotoEpisodes(await catalogJson(proxyApiUrl(url, env.location), { signal: shared }, episodesFailure));
      if (generation === state.generation) episodes.set(anikoto, list);
      return list;
    }, { signal, leaveReason: passAbort });
  }

  async function malEpisodeCount(mal) {
    const url = toAbsoluteUrl(`/api/anime/episodes/${encodeURIComponent(mal)}?count_only=true`, env.location);
    const timeout = () => new RequestError('anime episode count timed out', { code: 'ANIME_EPISODES_UNAVAILABLE' });
    const reply = await withTimeLimit(COUNT_TIME_LIMIT, timeout, async (signal) => {
      const response = await env.fetch(url, { signal });
      return response.ok ? readJson(response) : undefined;
    }, { setTimer: env.setTimeout, clearTimer: env.clearTimeout });
    return isObject(reply) && isPositiveInteger(reply.count) ? reply.count : 0;
  }

  async function countFromOtherSources(ids) {
    if (ids.anikoto) {
      const list = await fetchAnikotoEpisodes(ids).catch(() => []);
      if (list.length > 0) return Math.max(1, ...list.map((episode) => episode.number));
    }
    const kitsu = ids.kitsu ? await endpoint('kitsu') : null;
    if (kitsu) {
      const url = below(kitsu, `anime/${encodeURIComponent(ids.kitsu)}`);
      const count = await catalogJson(proxyApiUrl(url, env.location), {}, catalogFailure)
        .then(kitsuEpisodeCount, () => 0);
      if (count > 0) return count;
    }
    // The metadata service's identity carries the count it learned on the way.
    const identity = await resolveAnimeIdentity({ ids }).catch(() => null);
    return isPositiveInteger(identity?.episodes) ? identity.episodes : 0;
  }

  async function getAnimeEpisodeCount(idsOrMal) {
    let ids = normalizeAnimeIds(typeof idsOrMal === 'number' ? { mal: idsOrMal } : idsOrMal);
    if (ids.mal) ids = { mal: ids.mal };
    const countKey = `identity:${JSON.stringify(sortedPairs(ids))}`;
    const cached = counts.get(countKey);
    if (cached !== undefined) return cached;
    const sessionKey = key(EPISODE_COUNT_PREFIX, countKey);
    const stored = readStoredJson(env.session, sessionKey);
    if (isObject(stored) && isPositiveInteger(stored.count) && isFresh(stored.expiresAt, env.now(), COUNT_LIFETIME)) {
      counts.set(countKey, stored.count, stored.expiresAt);
      return stored.count;
    }
    const generation = state.generation;
    return countRequests.join(countKey, async () => {
      let count = 0;
      try {
        count = ids.mal ? await malEpisodeCount(ids.mal) : await countFromOtherSources(ids);
      } catch {
        count = 0;
      }
      if (count > 0 && generation === state.generation) {
        const expiresAt = env.now() + COUNT_LIFETIME;
        counts.set(countKey, count, expiresAt);
        env.session.write(sessionKey, JSON.stringify({ count, expiresAt }));
      }
      return count;
    }, { leaveReason: passAbort });
  }

  function reset() {
    state.generation += 1;
    for (const cache of [identities, lists, episodes, counts]) cache.clear();
    for (const requests of [identityRequests, listRequests, episodeRequests, countRequests]) requests.forgetAll();
  }

  return {
    env,
    state,
    storageKeyOf: key,
    resolveAnimeIdentity,
    queryAnilist,
    fetchKitsuAnime,
    searchKitsu,
    anilistList,
    fetchAnikotoEpisodes,
    getAnimeEpisodeCount,
    reset,
    configureEndpoints(endpoints = {}) {
      for (const name of Object.keys(DEFAULT_ANIME_ENDPOINTS)) {
        if (!Object.hasOwn(endpoints, name)) continue;
        pinned.add(name);
        state.endpoints[name] = endpoints[name] || null;
      }
    },
  };
}
