// Anime identifier maps: which catalogue and site ids a title is known by.
// Values are decimal text (or the site's own id text); a key is present only
// with a usable value.

export const ANIME_ID_KEYS = Object.freeze([
  'anilist', 'mal', 'anidb', 'kitsu', 'tmdb', 'tmdbSeason', 'imdb', 'tvdb', 'tvdbSeason',
  'animePlanet', 'liveChart', 'animeNewsNetwork', 'aniSearch', 'simkl', 'animeCountdown',
  'anikoto', 'anikotoEpisode',
]);

export function normalizePositiveId(value) {
  if (typeof value === 'number') {
    return Number.isSafeInteger(value) && value > 0 ? String(value) : undefined;
  }
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  if (text === '' || text.startsWith('-') || /^0+$/.test(text)) return undefined;
  return text;
}

export function normalizeAnilistId(value) {
  let text;
  if (typeof value === 'number') {
    if (!Number.isSafeInteger(value)) return undefined;
    text = String(value);
  } else if (typeof value === 'string') {
    text = value.trim();
  } else {
    return undefined;
  }
  const match = /^\+?0*(\d*)$/.exec(text);
  if (!match || match[1] === '') return undefined;
  return Number.isSafeInteger(Number(match[1])) ? match[1] : undefined;
}

const normalizerFor = (key) => (key === 'anilist' ? normalizeAnilistId : normalizePositiveId);

export function normalizeAnimeIds(ids) {
  const source = ids && typeof ids === 'object' ? ids : {};
  const found = {};
  for (const key of ANIME_ID_KEYS) {
    const value = normalizerFor(key)(source[key]);
    if (value !== undefined) found[key] = value;
  }
  found.anilist ??= normalizeAnilistId(source.anilistId);
  found.mal ??= normalizePositiveId(source.malId);
  // Rebuild in the fixed key order, without the fallbacks that found nothing.
  const result = {};
  for (const key of ANIME_ID_KEYS) if (found[key] !== undefined) result[key] = found[key];
  return result;
}

export function mergeAnimeIds(...maps) {
  return normalizeAnimeIds(Object.assign({}, ...maps.map(normalizeAnimeIds)));
}

export const hasAnimeIds = (ids) => Object.keys(normalizeAnimeIds(ids)).length > 0;

export function hasPlayableAnimeIds(ids) {
  const normalized = normalizeAnimeIds(ids);
  return Boolean(normalized.anilist || normalized.mal || normalized.anikotoEpisode);
}

const QUERY_NAMES = [['anilist', 'anilist_id'], ['mal', 'mal_id'], ['anikotoEpisode', 'anikoto_episode_id']];

export function setAnimeIdParams(params, ids) {
  const normalized = normalizeAnimeIds(ids);
  for (const [key, name] of QUERY_NAMES) if (normalized[key]) params.set(name, normalized[key]);
  return params;
}
