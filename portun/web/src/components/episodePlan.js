// What the episode pickers show and play, worked out without the DOM: which
// seasons are offered, the selected one, the episode numbers to list, and
// which part (and which of its episodes) an episode number falls in.
import { leadingCountedParts } from '../clients/animeLists.js';
import { normalizeAnimeIds } from '../shared/animeIds.js';
import { MAX_EPISODE, clampEpisodeCount, isPositiveInteger } from '../shared/episodeNumbers.js';
import { isFilmFormat } from '../shared/titleText.js';

const isObject = (value) => value !== null && typeof value === 'object';

// The anime seasons offered as tabs: no films, no repeated ids, numbered ones
// first in ascending order, the others after them in their own order.
export function animeSeasonList(seasons, seasonsLoading) {
  if (!Array.isArray(seasons)) return [];
  const seen = new Set();
  const kept = seasons.filter((season) => {
    if (!isObject(season) || isFilmFormat(season.format)) return false;
    if (season.id !== undefined && season.id !== null) {
      if (seen.has(season.id)) return false;
      seen.add(season.id);
    }
    return true;
  });
  const numbered = kept.filter((s) => Number.isFinite(s.number)).sort((a, b) => a.number - b.number);
  const others = kept.filter((s) => !Number.isFinite(s.number));
  return seasonsLoading && kept.length === 0 ? [] : [...numbered, ...others];
}

export function selectAnimeSeason(list, chosenId) {
  return list.find((s) => chosenId !== undefined && s.id === chosenId)
    ?? list.find((s) => s.number === 1) ?? list[0] ?? null;
}

// The title the picker shows: the selected season's, else the picker's own.
export function selectedTitle(season, own) {
  const from = season ?? own;
  return {
    title: from.title ?? own.title,
    year: from.year ?? own.year,
    format: from.format ?? own.format,
    episodeCount: from.episodeCount ?? own.episodeCount,
    parts: Array.isArray(from.parts) ? from.parts : [],
    ids: normalizeAnimeIds({ ...(from.ids ?? {}), anilistId: from.anilistId, malId: from.malId }),
  };
}

export function partsTotal(parts) {
  return leadingCountedParts(parts).reduce((sum, part) => sum + part.episodeCount, 0);
}

export function baseEpisodeCount({ format, parts, episodeCount }) {
  if (isFilmFormat(format)) return 1;
  if (parts.length > 1) return clampEpisodeCount(partsTotal(parts));
  return clampEpisodeCount(episodeCount);
}

// The part episode n belongs to and n's number within it; null when a part
// without a count comes first or n lies beyond every counted part.
export function locateEpisode(n, parts) {
  let start = 1;
  for (let index = 0; index < parts.length; index++) {
    const count = parts[index]?.episodeCount;
    if (!isPositiveInteger(count)) return null;
    if (n < start + count) return { index, sourceEpisode: n - start + 1, ids: normalizeAnimeIds(parts[index].ids) };
    start += count;
  }
  return null;
}

// The numbers on the episode buttons.
export function episodeNumbers({ episodes, splitInParts, count, initialEpisode }) {
  if (episodes.length > 0 && !splitInParts) return [...new Set(episodes.map((e) => e.number))].sort((a, b) => a - b);
  const wanted = Number.isSafeInteger(initialEpisode) ? Math.min(Math.max(initialEpisode, 0), MAX_EPISODE) : 0;
  const last = Math.max(clampEpisodeCount(count), wanted);
  return Array.from({ length: last }, (_, i) => i + 1);
}

// The show seasons offered: those with episodes (or no count), season 0 last.
export function showSeasonList(seasons) {
  if (!Array.isArray(seasons)) return [];
  return seasons
    .filter((s) => isObject(s) && (s.episodeCount === undefined || s.episodeCount > 0))
    .sort((a, b) => (a.number === 0) - (b.number === 0) || a.number - b.number);
}

export function selectShowSeason(list, current) {
  if (list.some((s) => s.number === current)) return current;
  return (list.find((s) => s.number > 0) ?? list[0])?.number ?? null;
}
