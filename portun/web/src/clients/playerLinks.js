// Addresses of the player page for an anime episode, a movie or a show
// episode, and the query parameters that name a movie or show.
import { normalizeAnimeIds, setAnimeIdParams } from '../shared/animeIds.js';
import { isPositiveInteger } from '../shared/episodeNumbers.js';
import { playerPageUrl } from '../shared/pages.js';
import { getWatchLanguage, isLanguageCode } from '../shared/settings.js';
import { isFilmFormat } from '../shared/titleText.js';
import { leadingCountedParts } from './animeLists.js';

const TMDB_ID = /^[1-9]\d{0,9}$/;
const SEASON_TEXT = /^\d{1,5}$/;

const playerUrl = (params, base) => `${playerPageUrl(base)}?${params.toString()}`;
const textOr = (value, fallback = '') => (typeof value === 'string' ? value : fallback);

// The season a title names: "Season 3", "2nd Season", or a trailing number
// ("Title 2"); a "Part 2" or "Cour 2" names a part, not a season.
export function seasonFromTitle(title) {
  const text = textOr(title);
  const named = /\b(?:season|series)\s+(\d+)/i.exec(text) ?? /\b(\d+)(?:st|nd|rd|th)\s+season\b/i.exec(text);
  if (named && Number(named[1]) > 0) return Number(named[1]);
  if (/\b(?:part|cour)\s*\d+/i.test(text)) return undefined;
  const trailing = /\s(\d+)\s*$/.exec(text);
  const number = trailing ? Number(trailing[1]) : 0;
  return number >= 2 && number <= 12 ? number : undefined;
}

// Consecutive episode ranges of the counted leading parts, from 1.
export function partRanges(parts) {
  const ranges = [];
  let start = 1;
  for (const part of leadingCountedParts(parts)) {
    ranges.push({ start, end: start + part.episodeCount - 1, ids: normalizeAnimeIds(part.ids) });
    start += part.episodeCount;
  }
  return ranges;
}

export function buildAnimePlayerUrl({
  title, posterUrl, ids, episode, season, sourceEpisode, episodeCount, year, format, language = 'sub', parts,
} = {}, base) {
  const params = new URLSearchParams([
    ['title', textOr(title)],
    ['poster', textOr(posterUrl)],
    ['episode', String(episode)],
    ['episodeName', `E${episode}`],
    ['language', textOr(language, 'sub')],
  ]);
  setAnimeIdParams(params, ids);
  if (!isFilmFormat(format)) {
    params.set('season', String(isPositiveInteger(season) ? season : seasonFromTitle(title) ?? 1));
  }
  if (isPositiveInteger(sourceEpisode) && sourceEpisode !== episode) params.set('source_episode', String(sourceEpisode));
  if (Array.isArray(parts) && parts.length > 1) {
    const ranges = partRanges(parts);
    if (ranges.length > 1) params.set('episode_parts', JSON.stringify(ranges));
  }
  if (year !== undefined && year !== null && year !== '') params.set('year', String(year));
  if (isPositiveInteger(episodeCount)) params.set('episode_count', String(episodeCount));
  if (typeof format === 'string' && format !== '') params.set('format', format);
  return playerUrl(params, base);
}

export function buildTitlePlayerUrl({
  type, id, season, title, posterUrl, episode, episodeCount, year, language,
} = {}, base) {
  const params = new URLSearchParams([
    ['title', textOr(title)],
    ['poster', textOr(posterUrl)],
    ['media_type', String(type)],
    ['tmdb_id', String(id)],
    ['language', isLanguageCode(language) ? language : getWatchLanguage()],
  ]);
  if (type === 'tv') {
    const seasonNumber = Number.isSafeInteger(season) && season >= 0 ? season : 1;
    const episodeNumber = isPositiveInteger(episode) ? episode : 1;
    params.set('season', String(seasonNumber));
    params.set('episode', String(episodeNumber));
    params.set('episodeName', `S${seasonNumber}E${episodeNumber}`);
    if (isPositiveInteger(episodeCount)) params.set('episode_count', String(episodeCount));
  }
  if (year !== undefined && year !== null && year !== '') params.set('year', String(year));
  return playerUrl(params, base);
}

export function parseTitleParams(params) {
  const type = params.get('media_type');
  const id = params.get('tmdb_id') ?? '';
  if ((type !== 'movie' && type !== 'tv') || !TMDB_ID.test(id)) return null;
  if (type === 'movie') return { type, id };
  const season = params.get('season') ?? '';
  return SEASON_TEXT.test(season) ? { type, id, season: Number(season) } : null;
}

export function setTitleParams(params, { type, id, season }, episode) {
  params.set('media_type', String(type));
  params.set('tmdb_id', String(id));
  if (type === 'movie') {
    params.delete('season');
    params.delete('episode');
    return true;
  }
  if (season === undefined || season === null || !isPositiveInteger(episode)) return false;
  params.set('season', String(season));
  params.set('episode', String(episode));
  return true;
}

export function titleResumeKey({ type, id, season }, episode) {
  if (type === 'movie') return `nalvo-resume-watch-movie-${id}`;
  return `nalvo-resume-watch-tv-${id}-s${season ?? 1}-e${episode}`;
}
