// The catalogue's anime row and anime search, on top of the anime client:
// stored snapshots so a page shows something at once, shared loads that hand
// every improved list to their subscribers, and searches shared by everyone
// typing the same text until the last of them leaves.
import { RequestError, isNotConfigured, withMessageSuffix } from '../shared/messages.js';
import { abortError, isObject } from '../shared/requests.js';
import { contentMode } from '../shared/settings.js';
import { readStoredJson } from '../shared/storage.js';
import { isFresh } from '../shared/timedCache.js';
import { normalizeSearchText, rankTitleMatch } from '../shared/titleText.js';
import { ANILIST_MEDIA_FIELDS, prepareStoredEntry } from './animeEntries.js';
import { mergeAnimeLists } from './animeLists.js';

export const FEED_LIFETIME = 1800000;
export const SEARCH_LIFETIME = 600000;
export const FEED_PREFIX = 'nalvo-anime-feed-entries';
export const SEARCH_PREFIX = 'nalvo-anime-search-entries';

const SEARCH_QUERY = `query ($search: String) { Page(page: 1, perPage: 25) { media(search: $search, type: ANIME) { ${ANILIST_MEDIA_FIELDS} } } }`;
const searchAborted = () => abortError(withMessageSuffix('anime request aborted'));

function notify(subscriber, list) {
  try {
    subscriber?.(list);
  } catch {
    // A subscriber's own failure is not the feed's.
  }
}

// A stored list that is still fresh, prepared for use; null for anything else.
function storedList(value, member, now, lifetime) {
  if (!isObject(value) || !Array.isArray(value[member]) || !isFresh(value.expiresAt, now, lifetime)) return null;
  const entries = value[member].map(prepareStoredEntry).filter(Boolean);
  return entries.length > 0 ? entries : null;
}

export function createAnimeFeeds(core) {
  const { env, state } = core;
  const feedLoads = new Map();
  const searches = new Map();

  function feedKey(name) {
    const feed = name === 'trending' ? 'trending-anilist' : String(name);
    return core.storageKeyOf(FEED_PREFIX, `${feed}-${contentMode(env.local)}`);
  }

  // Snapshots are keyed by the build; those of other builds only take space.
  function storeSnapshot(key, anime) {
    const current = core.storageKeyOf(FEED_PREFIX, '');
    env.local.removePrefixed(`${FEED_PREFIX}-`, (other) => other.startsWith(current));
    env.local.write(key, JSON.stringify({ anime, expiresAt: env.now() + FEED_LIFETIME }));
  }

  function startFeedLoad(key, generation) {
    const load = { latest: [], subscribers: new Set(), promise: null };
    load.promise = (async () => {
      let failure = null;
      try {
        const list = await core.anilistList('TRENDING_DESC');
        if (generation === state.generation && list.length > 0) {
          load.latest = mergeAnimeLists(list);
          for (const subscriber of load.subscribers) notify(subscriber, load.latest);
        }
      } catch (error) {
        // An empty list below reports the failure.
        failure = error;
      }
      if (generation !== state.generation) return [];
      if (load.latest.length === 0) {
        // AniList without an address says which setting it needs.
        if (isNotConfigured(failure)) throw failure;
        throw new RequestError('failed to fetch anime data', { code: 'ANIME_CATALOG_UNAVAILABLE' });
      }
      storeSnapshot(key, load.latest);
      return load.latest;
    })().finally(() => {
      if (feedLoads.get(key) === load) feedLoads.delete(key);
    });
    feedLoads.set(key, load);
    return load;
  }

  async function loadAnimeFeed(name = 'trending', onUpdate) {
    const generation = state.generation;
    const key = feedKey(name);
    if (generation !== state.generation) return [];
    const stored = readStoredJson(env.local, key);
    const snapshot = storedList(stored, 'anime', env.now(), FEED_LIFETIME);
    if (snapshot) {
      notify(onUpdate, snapshot);
      return snapshot;
    }
    env.local.remove(key);
    const load = feedLoads.get(key) ?? startFeedLoad(key, generation);
    if (load.latest.length > 0) notify(onUpdate, load.latest);
    if (onUpdate) load.subscribers.add(onUpdate);
    try {
      return await load.promise;
    } finally {
      load.subscribers.delete(onUpdate);
    }
  }

  function startSearch(key, query, generation) {
    const search = {
      controller: new AbortController(), consumers: 0, latest: null, subscribers: new Set(), promise: null,
    };
    const normalized = normalizeSearchText(query);
    const words = normalized.split(' ');
    const live = () => !search.controller.signal.aborted && generation === state.generation;
    let accumulated = [];
    const take = (entries) => {
      if (!live()) return;
      const matching = entries.filter((entry) =>
        rankTitleMatch(entry._normalizedTitle ?? '', entry._searchText ?? '', normalized, words) >= 0);
      if (matching.length === 0) return;
      accumulated = mergeAnimeLists(accumulated, matching);
      search.latest = accumulated;
      for (const subscriber of search.subscribers) notify(subscriber, accumulated);
    };
    const { signal } = search.controller;
    search.promise = Promise.allSettled([
      core.queryAnilist(SEARCH_QUERY, { search: query }, signal).then(take),
      core.searchKitsu(query, signal).then(take),
    ]).then(() => {
      if (signal.aborted) throw searchAborted();
      if (generation !== state.generation) return [];
      if (accumulated.length > 0 && searches.get(key) === search) {
        env.session.write(key, JSON.stringify({ results: accumulated, expiresAt: env.now() + SEARCH_LIFETIME }));
      }
      return accumulated;
    }).finally(() => {
      if (searches.get(key) === search) searches.delete(key);
    });
    // Consumers see the outcome through joinSearch; this keeps an abandoned
    // search's rejection from being reported as unhandled.
    search.promise.catch(() => {});
    searches.set(key, search);
    return search;
  }

  function leaveSearch(key, search) {
    search.consumers -= 1;
    if (search.consumers > 0) return;
    search.controller.abort();
    if (searches.get(key) === search) searches.delete(key);
  }

  function joinSearch(key, search, signal, onUpdate) {
    search.consumers += 1;
    if (onUpdate) search.subscribers.add(onUpdate);
    if (search.latest) notify(onUpdate, search.latest);
    return new Promise((resolve, reject) => {
      let done = false;
      const finish = (settle) => (value) => {
        if (done) return;
        done = true;
        signal?.removeEventListener('abort', onAbort);
        if (onUpdate) search.subscribers.delete(onUpdate);
        settle(value);
      };
      const onAbort = () => {
        if (done) return;
        finish(reject)(searchAborted());
        leaveSearch(key, search);
      };
      if (signal?.aborted) {
        onAbort();
        return;
      }
      signal?.addEventListener('abort', onAbort, { once: true });
      search.promise.then(finish(resolve), finish(reject));
    });
  }

  async function searchAnime(query, signal, onUpdate) {
    const text = String(query ?? '').trim();
    if (text === '') return [];
    if (signal?.aborted) throw searchAborted();
    const generation = state.generation;
    const key = core.storageKeyOf(SEARCH_PREFIX, `${contentMode(env.local)}-${text.toLowerCase()}`);
    if (signal?.aborted) throw searchAborted();
    if (generation !== state.generation) return [];
    const stored = storedList(readStoredJson(env.session, key), 'results', env.now(), SEARCH_LIFETIME);
    if (stored) {
      notify(onUpdate, stored);
      return stored;
    }
    const search = searches.get(key) ?? startSearch(key, text, generation);
    return joinSearch(key, search, signal, onUpdate);
  }

  function reset() {
    feedLoads.clear();
    for (const search of searches.values()) search.controller.abort();
    searches.clear();
    env.session.removePrefixed('nalvo-anime-');
    env.local.removePrefixed('nalvo-anime-feed-');
  }

  return { loadAnimeFeed, searchAnime, reset };
}
