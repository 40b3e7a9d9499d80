// The catalogue page's data as hooks: the anime and title feeds (seeded from
// the snapshot), the watch-progress lists, and the two searches.
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import {
  loadAnimeFeed, resetAnimeCaches, searchAnime,
} from '../clients/anime.js';
import {
  ANIME_PROGRESS_EVENT, ANIME_PROGRESS_KEY, WATCH_PROGRESS_EVENT, WATCH_PROGRESS_KEY, readAnimeProgress, readWatchProgress,
} from '../clients/progress.js';
import * as watchClient from '../clients/watchClient.js';
import { isNotConfigured } from '../shared/messages.js';
import { localStore } from '../shared/storage.js';
import { TAB_TITLE_TYPES, showsAnime } from './catalogItems.js';
import { listenEarly } from './earlyFeeds.js';
import { readFeedSnapshot, saveFeedSnapshot, saveFeedSnapshotWhenIdle } from './feedSnapshot.js';
import { loadTitleFeeds } from './titleFeeds.js';
import { useDebouncedValue } from './useDebouncedValue.js';

export const ANIME_SEARCH_DELAY = 120;
export const TITLE_SEARCH_DELAY = 350;
export const ADULT_CHANGED_EVENT = 'animeAdultChanged';

const snapshotAtStart = () => readFeedSnapshot(localStore, Date.now(), globalThis.location.origin);

// `early`: the loads `startFeeds` began before the first render, taken over
// by the first load of each kind; without it the hook starts its own.
export function useFeeds(early) {
  const [snapshot] = useState(snapshotAtStart);
  const [anime, setAnime] = useState(() => {
    const list = snapshot?.anime ?? [];
    return { list, loaded: list.length > 0, failed: false, notConfigured: '' };
  });
  const [titles, setTitles] = useState(() => {
    const movie = snapshot?.titles.movie ?? [];
    const tv = snapshot?.titles.tv ?? [];
    return { movie, tv, loaded: movie.length > 0 || tv.length > 0, failed: false, notConfigured: '' };
  });
  const animeLoad = useRef({ running: false, generation: 0 });
  const earlyLoads = useRef(early);

  const loadAnime = useCallback(() => {
    const load = animeLoad.current;
    if (load.running) return;
    load.running = true;
    const generation = load.generation;
    const current = () => generation === load.generation;
    const onUpdate = (list) => {
      if (current()) setAnime((state) => ({ ...state, list }));
    };
    const started = earlyLoads.current?.anime;
    if (started) earlyLoads.current = { ...earlyLoads.current, anime: null };
    (started ? listenEarly(started, onUpdate) : loadAnimeFeed('trending', onUpdate)).then((list) => {
      if (!current()) return;
      setAnime({ list, loaded: true, failed: false, notConfigured: '' });
      saveFeedSnapshot(localStore, Date.now(), { anime: list });
    }, (error) => {
      const notConfigured = isNotConfigured(error) ? error.message : '';
      if (current()) setAnime((state) => ({ ...state, loaded: true, failed: true, notConfigured }));
    }).finally(() => {
      if (current()) load.running = false;
    });
  }, []);

  const reloadAnime = useCallback(() => {
    animeLoad.current = { running: false, generation: animeLoad.current.generation + 1 };
    resetAnimeCaches();
    setAnime({ list: [], loaded: false, failed: false, notConfigured: '' });
    loadAnime();
  }, [loadAnime]);

  useEffect(() => {
    loadAnime();
    const controller = new AbortController();
    const onUpdate = (type, list) => {
      setTitles((state) => ({ ...state, [type]: list }));
    };
    const started = earlyLoads.current?.titles;
    if (started) {
      earlyLoads.current = { ...earlyLoads.current, titles: null };
      controller.signal.addEventListener('abort', started.abort, { once: true });
    }
    (started ? listenEarly(started, onUpdate) : loadTitleFeeds(watchClient, onUpdate, controller.signal)).then(({ movie, tv, failed, notConfigured }) => {
      if (controller.signal.aborted) return;
      if (movie.length > 0 || tv.length > 0) {
        const at = Date.now();
        saveFeedSnapshotWhenIdle(localStore, at, { titles: { movie, tv } });
      }
      setTitles((state) => ({ ...state, loaded: true, failed, notConfigured }));
    });
    return () => controller.abort();
  }, [loadAnime]);

  return { anime, titles, reloadAnime };
}

export function useProgressLists() {
  const read = () => ({ anime: readAnimeProgress(), watch: readWatchProgress() });
  const [lists, setLists] = useState(read);
  useEffect(() => {
    const refresh = () => setLists(read());
    const onStorage = (event) => {
      if (event.key === null || event.key === ANIME_PROGRESS_KEY || event.key === WATCH_PROGRESS_KEY) refresh();
    };
    window.addEventListener('storage', onStorage);
    window.addEventListener('focus', refresh);
    window.addEventListener(ANIME_PROGRESS_EVENT, refresh);
    window.addEventListener(WATCH_PROGRESS_EVENT, refresh);
    return () => {
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('focus', refresh);
      window.removeEventListener(ANIME_PROGRESS_EVENT, refresh);
      window.removeEventListener(WATCH_PROGRESS_EVENT, refresh);
    };
  }, []);
  return lists;
}

// The anime search: results for the query once it has been still for 120 ms,
// on the tabs that show anime; any change aborts the search in flight.
export function useAnimeSearch(query, tab, resetCount) {
  const text = query.trim();
  const settled = useDebouncedValue(text, ANIME_SEARCH_DELAY);
  const [results, setResults] = useState({ query: '', list: [] });
  // The query whose search has finished; until then the page says it is searching.
  const [finished, setFinished] = useState('');
  const enabled = showsAnime(tab);

  useEffect(() => {
    if (!enabled || settled === '' || settled !== text) {
      if (settled === '') setResults({ query: '', list: [] });
      return undefined;
    }
    const controller = new AbortController();
    const key = settled.toLowerCase();
    const take = (list) => {
      if (!controller.signal.aborted) setResults({ query: key, list });
    };
    searchAnime(settled, controller.signal, take).then(take, () => {}).finally(() => {
      if (!controller.signal.aborted) setFinished(settled);
    });
    return () => controller.abort();
  }, [enabled, settled, text, resetCount]);

  const searching = enabled && text !== '' && (settled !== text || finished !== text);
  const list = results.query === text.toLowerCase() ? results.list : [];
  return { list, searching };
}

const coversTab = (held, types) => types.every((type) => Array.isArray(held[type]));

// The title search: per type of the tab, once the query has been still for
// 350 ms; a failed type keeps what it had for the same query.
export function useTitleSearch(query, tab) {
  const text = query.trim();
  const settled = useDebouncedValue(text, TITLE_SEARCH_DELAY);
  const [held, setHeld] = useState({ query: '', byType: {} });
  const types = TAB_TITLE_TYPES[tab] ?? [];
  const typesKey = types.join(',');
  const covered = held.query === text && coversTab(held.byType, types);

  useEffect(() => {
    if (types.length === 0 || settled === '' || settled !== text || covered) return undefined;
    const controller = new AbortController();
    Promise.allSettled(types.map((type) => watchClient.watchSearch(type, settled, 1, controller.signal)))
      .then((outcomes) => {
        if (controller.signal.aborted) return;
        setHeld((previous) => {
          const byType = previous.query === settled ? { ...previous.byType } : {};
          outcomes.forEach((outcome, index) => {
            const type = types[index];
            if (outcome.status === 'fulfilled') byType[type] = outcome.value.results;
            else byType[type] = previous.query === settled ? previous.byType[type] ?? [] : [];
          });
          return { query: settled, byType };
        });
      });
    return () => controller.abort();
  }, [typesKey, settled, text, covered]);

  const searching = types.length > 0 && text !== '' && (settled !== text || !covered);
  const byType = held.query === text ? held.byType : {};
  return { byType, searching };
}
