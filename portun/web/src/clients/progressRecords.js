// Watch-progress records as they are stored: what a valid anime or movie and
// show record holds, which records are the same title, and how a position is
// written for people. Stored lists may come from another version or be
// garbage, so every record is rebuilt from checked members only.
import { normalizeAnimeIds } from '../shared/animeIds.js';
import { MAX_EPISODE, isPositiveInteger } from '../shared/episodeNumbers.js';
import { isObject } from '../shared/requests.js';
import { isLanguageCode } from '../shared/settings.js';
import { isFilmFormat } from '../shared/titleText.js';

export const TITLE_KEYS = ['anilist', 'mal', 'kitsu', 'anidb', 'anikoto'];
const TMDB_ID = /^[1-9]\d{0,9}$/;

const isEpisodeNumber = (value) => isPositiveInteger(value) && value <= MAX_EPISODE;
const optionalPositive = (value) => (isPositiveInteger(value) ? value : undefined);
const isFinitePositive = (value) => typeof value === 'number' && Number.isFinite(value) && value > 0;

function compact(record) {
  for (const key of Object.keys(record)) if (record[key] === undefined) delete record[key];
  return record;
}

export const hasProgressIds = (ids) => Boolean(ids.anilist || ids.mal || ids.anikotoEpisode);

// The members both kinds share, or null when one of them is not valid.
function playback(value) {
  if (typeof value.title !== 'string' || typeof value.posterUrl !== 'string') return null;
  if (!isFinitePositive(value.currentTime) || !isFinitePositive(value.updatedAt)) return null;
  if (typeof value.duration !== 'number' || !Number.isFinite(value.duration) || value.duration < 0) return null;
  if (typeof value.completed !== 'boolean') return null;
  return {
    title: value.title,
    posterUrl: value.posterUrl,
    currentTime: value.currentTime,
    duration: value.duration,
    updatedAt: value.updatedAt,
    completed: value.completed,
  };
}

function validPart(value) {
  if (!isObject(value) || typeof value.title !== 'string' || !isPositiveInteger(value.episodeCount)) return null;
  const ids = normalizeAnimeIds(value.ids);
  return hasProgressIds(ids) ? { title: value.title, ids, episodeCount: value.episodeCount } : null;
}

export function validAnimeRecord(value) {
  if (!isObject(value)) return null;
  const common = playback(value);
  const ids = normalizeAnimeIds(value.ids);
  if (!common || !hasProgressIds(ids) || !isEpisodeNumber(value.episode)) return null;
  if (value.language !== 'sub' && value.language !== 'dub') return null;
  const record = compact({
    ...common,
    ids,
    episode: value.episode,
    language: value.language,
    format: typeof value.format === 'string' ? value.format : undefined,
    sourceEpisode: optionalPositive(value.sourceEpisode),
    season: optionalPositive(value.season),
    episodeCount: optionalPositive(value.episodeCount),
    year: optionalPositive(value.year),
  });
  if (value.parts !== undefined) {
    if (!Array.isArray(value.parts)) return null;
    const parts = value.parts.map(validPart);
    if (parts.some((part) => part === null)) return null;
    record.parts = parts;
  }
  return record;
}

export function validWatchRecord(value) {
  if (!isObject(value) || (value.type !== 'movie' && value.type !== 'tv')) return null;
  const common = playback(value);
  if (!common || typeof value.id !== 'string' || !TMDB_ID.test(value.id) || !isLanguageCode(value.language)) return null;
  const record = {
    type: value.type, id: value.id, ...common, language: value.language,
  };
  if (value.type === 'tv') {
    if (!Number.isSafeInteger(value.season) || value.season < 0 || !isEpisodeNumber(value.episode)) return null;
    record.season = value.season;
    record.episode = value.episode;
  }
  return compact({ ...record, episodeCount: optionalPositive(value.episodeCount), year: optionalPositive(value.year) });
}

export function sameAnimeTitle(a, b) {
  const x = normalizeAnimeIds(a);
  const y = normalizeAnimeIds(b);
  const xHas = TITLE_KEYS.some((key) => x[key]);
  const yHas = TITLE_KEYS.some((key) => y[key]);
  if (TITLE_KEYS.some((key) => x[key] && x[key] === y[key])) return true;
  return !xHas && !yHas && Boolean(x.anikotoEpisode) && x.anikotoEpisode === y.anikotoEpisode;
}

export const sameWatchTitle = (a, b) => a.type === b.type && String(a.id) === String(b.id);

// Whole seconds as h:mm:ss, or m:ss below an hour.
export function formatPosition(seconds) {
  const total = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

export function animeResumeLabel(record, verb = 'resume') {
  const episode = isFilmFormat(record.format) ? '' : ` episode ${record.episode}`;
  return `${verb}${episode} · ${formatPosition(record.currentTime)}`;
}

export function titleResumeLabel(record, verb = 'resume') {
  const episode = record.type === 'tv' ? ` s${record.season} e${record.episode}` : '';
  return `${verb}${episode} · ${formatPosition(record.currentTime)}`;
}
