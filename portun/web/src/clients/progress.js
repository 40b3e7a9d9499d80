// The two watch-progress lists (anime; movies and shows) that the player
// writes and the catalogue reads, and the per-episode resume positions.
//
// Both lists keep at most 200 titles, and a resume position lives only as
// long as its title is in a list: otherwise every episode ever watched would
// leave a key behind until the origin's storage quota is reached and every
// later write (progress, settings, snapshots) silently fails. When a write
// does meet a full store, the positions of titles no longer listed are
// removed and the write is tried once more.
import { normalizeAnimeIds } from '../shared/animeIds.js';
import { isObject } from '../shared/requests.js';
import { languageName } from '../shared/settings.js';
import { STORAGE_FULL, STORED } from '../shared/storage.js';
import { clientEnv } from './clientEnv.js';
import { buildAnimePlayerUrl, buildTitlePlayerUrl } from './playerLinks.js';
import {
  animeResumeLabel, hasProgressIds, sameAnimeTitle, sameWatchTitle, titleResumeLabel,
  validAnimeRecord, validWatchRecord,
} from './progressRecords.js';

export const ANIME_PROGRESS_KEY = 'nalvo-anime-progress';
export const WATCH_PROGRESS_KEY = 'nalvo-watch-progress';
export const ANIME_PROGRESS_EVENT = 'anime-progress-changed';
export const WATCH_PROGRESS_EVENT = 'watch-progress-changed';
export const PROGRESS_LIMIT = 200;
export const ANIME_RESUME_PREFIX = 'nalvo-resume-anikoto-';
export const WATCH_RESUME_PREFIX = 'nalvo-resume-watch-';

// The title a resume key belongs to; null for a key that names none.
function animeKeyTitle(key) {
  const match = /^(.*)-\d+-[a-z]+$/s.exec(key.slice(ANIME_RESUME_PREFIX.length));
  try {
    const parsed = match ? JSON.parse(match[1]) : null;
    return isObject(parsed) && Array.isArray(parsed.ids) ? normalizeAnimeIds(Object.fromEntries(parsed.ids)) : null;
  } catch {
    return null;
  }
}

function watchKeyTitle(key) {
  const rest = key.slice(WATCH_RESUME_PREFIX.length);
  const movie = /^movie-(\d+)$/.exec(rest);
  if (movie) return { type: 'movie', id: movie[1] };
  const show = /^tv-(\d+)-s\d+-e\d+$/.exec(rest);
  return show ? { type: 'tv', id: show[1] } : null;
}

const KINDS = {
  anime: {
    listKey: ANIME_PROGRESS_KEY,
    event: ANIME_PROGRESS_EVENT,
    resumePrefix: ANIME_RESUME_PREFIX,
    validate: validAnimeRecord,
    same: (a, b) => sameAnimeTitle(a.ids, b.ids),
    keyTitle: animeKeyTitle,
    keyMatches: (title, record) => sameAnimeTitle(title, record.ids),
    unchanged: (a, b) => a.episode === b.episode,
  },
  watch: {
    listKey: WATCH_PROGRESS_KEY,
    event: WATCH_PROGRESS_EVENT,
    resumePrefix: WATCH_RESUME_PREFIX,
    validate: validWatchRecord,
    same: sameWatchTitle,
    keyTitle: watchKeyTitle,
    keyMatches: (title, record) => sameWatchTitle(title, record),
    unchanged: (a, b) => a.episode === b.episode && a.season === b.season,
  },
};

function parseList(text, validate) {
  try {
    const parsed = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.map(validate).filter(Boolean).sort((a, b) => b.updatedAt - a.updatedAt);
  } catch {
    return [];
  }
}

export function createProgress(overrides) {
  const env = clientEnv(overrides);
  const memos = { anime: { text: null, list: [] }, watch: { text: null, list: [] } };

  function read(kind) {
    const text = env.local.read(KINDS[kind].listKey) ?? '[]';
    const memo = memos[kind];
    if (memo.text !== text) {
      memo.text = text;
      memo.list = parseList(text, KINDS[kind].validate);
    }
    return memo.list;
  }

  // Removes the resume positions of a kind whose title `list` no longer holds.
  function pruneResumeKeys(kind, list) {
    const { resumePrefix, keyTitle, keyMatches } = KINDS[kind];
    env.local.removePrefixed(resumePrefix, (key) => {
      const title = keyTitle(key);
      return title !== null && list.some((record) => keyMatches(title, record));
    });
  }

  function pruneAll(pending = {}) {
    for (const kind of Object.keys(KINDS)) pruneResumeKeys(kind, pending[kind] ?? read(kind));
  }

  // A write that meets a full store frees what is no longer needed and tries once more.
  function writeMakingRoom(key, text, pending) {
    const outcome = env.local.write(key, text);
    if (outcome !== STORAGE_FULL) return outcome;
    pruneAll(pending);
    return env.local.write(key, text);
  }

  function save(kind, value, resumeKey) {
    const { listKey, event, validate, same, unchanged } = KINDS[kind];
    if (!isObject(value) || typeof value.currentTime !== 'number' || !Number.isFinite(value.currentTime)
      || value.currentTime <= 0) return false;
    if (kind === 'anime' && !hasProgressIds(normalizeAnimeIds(value.ids))) return false;
    const list = read(kind);
    const others = list.filter((record) => !same(record, value));
    // A clock that went back must not bury the title just watched under older ones.
    const newest = others.reduce((most, record) => Math.max(most, record.updatedAt), 0);
    const updatedAt = typeof value.updatedAt === 'number' && value.updatedAt > newest ? value.updatedAt : newest + 1;
    const record = validate({ ...value, updatedAt });
    if (typeof resumeKey === 'string' && resumeKey !== '') {
      writeMakingRoom(resumeKey, JSON.stringify({ currentTime: value.currentTime, timestamp: updatedAt }));
    }
    if (!record) return false;
    const previous = list.find((candidate) => same(candidate, record));
    if (previous && unchanged(previous, record) && previous.language === record.language
      && previous.currentTime === record.currentTime && previous.completed === record.completed) return false;
    const next = [record, ...others].slice(0, PROGRESS_LIMIT);
    const text = JSON.stringify(next);
    if (writeMakingRoom(listKey, text, { [kind]: next }) !== STORED) return false;
    memos[kind] = { text, list: next };
    pruneResumeKeys(kind, next);
    env.events?.dispatchEvent(new Event(event));
    return true;
  }

  function findAnimeInProgress(list, entry) {
    if (!isObject(entry)) return undefined;
    const ids = normalizeAnimeIds({ ...entry.ids, anilistId: entry.anilistId, malId: entry.malId });
    const seasons = Array.isArray(entry.seasons) ? entry.seasons.filter(isObject) : [];
    return list.find((record) => !record.completed && (
      sameAnimeTitle(record.ids, ids)
      || (record.parts ?? []).some((part) => sameAnimeTitle(part.ids, ids))
      || seasons.some((season) => sameAnimeTitle(record.ids, { ...season.ids, anilistId: season.anilistId, malId: season.malId }))));
  }

  return {
    readAnimeProgress: () => read('anime'),
    readWatchProgress: () => read('watch'),
    saveAnimeProgress: (record, resumeKey) => save('anime', record, resumeKey),
    saveWatchProgress: (record, resumeKey) => save('watch', record, resumeKey),
    findAnimeInProgress,
    findTitleInProgress: (list, title) => list.find((record) => !record.completed && isObject(title)
      && sameWatchTitle(record, title)),
  };
}

export const progressLanguageName = (record) => languageName(record?.language);
export const animeResumeUrl = (record) => `${buildAnimePlayerUrl(record)}&resume=${record.currentTime}`;
export const titleResumeUrl = (record) => `${buildTitlePlayerUrl(record)}&resume=${record.currentTime}`;
export { animeResumeLabel, titleResumeLabel };

const page = createProgress();

export const {
  readAnimeProgress, readWatchProgress, saveAnimeProgress, saveWatchProgress, findAnimeInProgress, findTitleInProgress,
} = page;
