// The feed snapshot: the last good anime and title lists, kept in local
// storage for a day so the next start shows posters before any request
// answers. What is read back is checked again; storage errors are ignored.
import { prepareStoredEntry } from '../clients/animeEntries.js';
import { whenIdleInSlices, whenInputQuiet } from '../shared/idle.js';
import { jsonInSteps } from '../shared/jsonInSteps.js';
import { isObject } from '../shared/requests.js';
import { readStoredJson } from '../shared/storage.js';

export const FEED_SNAPSHOT_KEY = 'nalvo:feed:v1';
export const FEED_SNAPSHOT_LIFETIME = 86400000;

const isText = (value) => typeof value === 'string' && value.trim() !== '';

// Images only ever come from this page's own cover route; a stored address
// that points anywhere else is dropped rather than fetched.
function ownCover(value, origin) {
  return typeof value === 'string' && value.startsWith(`${origin}/!cover!/`) ? value : undefined;
}

function storedTitle(value, type, origin) {
  if (!isObject(value) || value.type !== type || !isText(value.title) || typeof value.id !== 'string'
    || !/^\d+$/.test(value.id)) return null;
  const title = { ...value, posterUrl: ownCover(value.posterUrl, origin), posterSmallUrl: ownCover(value.posterSmallUrl, origin) };
  for (const key of ['posterUrl', 'posterSmallUrl']) if (title[key] === undefined) delete title[key];
  return title;
}

function storedAnime(value, origin) {
  const entry = prepareStoredEntry(value);
  if (!entry) return null;
  entry.posterUrl = ownCover(entry.posterUrl, origin) ?? '';
  const small = ownCover(entry.posterSmallUrl, origin);
  if (small === undefined) delete entry.posterSmallUrl;
  else entry.posterSmallUrl = small;
  return entry;
}

const listOf = (value) => (Array.isArray(value) ? value : []);

// The snapshot when valid and fresh: {anime, titles: {movie, tv}, at}; else null.
export function readFeedSnapshot(store, now, origin) {
  const value = readStoredJson(store, FEED_SNAPSHOT_KEY);
  if (!isObject(value) || typeof value.at !== 'number' || !Number.isFinite(value.at)
    || !isObject(value.titles) || value.anime === undefined) return null;
  const age = now - value.at;
  if (age < 0 || age > FEED_SNAPSHOT_LIFETIME) return null;
  return {
    at: value.at,
    anime: listOf(value.anime).map((entry) => storedAnime(entry, origin)).filter(Boolean),
    titles: {
      movie: listOf(value.titles.movie).map((title) => storedTitle(title, 'movie', origin)).filter(Boolean),
      tv: listOf(value.titles.tv).map((title) => storedTitle(title, 'tv', origin)).filter(Boolean),
    },
  };
}

// The stored snapshot's text with the given parts' JSON texts ({titles}
// and/or {anime}) and the stored rest. The stored rest is read here, so a
// part written meanwhile by another save is kept.
function snapshotText(store, now, texts) {
  const stored = readStoredJson(store, FEED_SNAPSHOT_KEY);
  const previous = isObject(stored) ? stored : {};
  const titles = texts.titles ?? JSON.stringify(isObject(previous.titles) ? previous.titles : { movie: [], tv: [] });
  const anime = texts.anime ?? JSON.stringify(listOf(previous.anime));
  return `{"titles":${titles},"anime":${anime},"at":${JSON.stringify(now)}}`;
}

const PARTS = ['titles', 'anime'];

// Stores the given parts ({anime} and/or {titles}), keeping the stored rest.
export function saveFeedSnapshot(store, now, part) {
  const texts = {};
  for (const key of PARTS) if (part[key] != null) texts[key] = JSON.stringify(part[key]);
  store.write(FEED_SNAPSHOT_KEY, snapshotText(store, now, texts));
}

function* partTexts(part, texts) {
  for (const key of PARTS) {
    if (part[key] == null) continue;
    const out = [];
    yield* jsonInSteps(part[key], out);
    texts[key] = out.join('');
  }
}

// The same save, spread over the page's idle periods: a catalogue's
// thousands of titles would otherwise be written in one long task, in the
// very moments the user starts to scroll the first posters. The write itself
// (megabytes into storage) cannot be split, so it waits for a pause in the
// scrolling; the stored rest is read then.
export function saveFeedSnapshotWhenIdle(store, now, part, global = globalThis) {
  const texts = {};
  const write = () => store.write(FEED_SNAPSHOT_KEY, snapshotText(store, now, texts));
  whenIdleInSlices(partTexts(part, texts), global, () => whenInputQuiet(write, global));
}
