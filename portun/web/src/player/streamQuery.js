// The playback context the page reads from its address once at start, and the
// stream query it sends to the stream engine for it.
import { parseTitleParams, setTitleParams } from '../clients/playerLinks.js';
import { hasPlayableAnimeIds, normalizeAnimeIds, setAnimeIdParams } from '../shared/animeIds.js';
import { MAX_EPISODE } from '../shared/episodeNumbers.js';
import { toAbsoluteUrl } from '../shared/pages.js';
import { getAnimeLanguage, getQualityPreference, getWatchLanguage, isLanguageCode } from '../shared/settings.js';
import { readLocal } from '../shared/storage.js';
import { parseInteger } from './query.js';
import { preferenceToSubDub } from './tracks.js';

export const ANIME_AUDIO_KEY = 'nalvo-anime-audio';
export const PROVIDER_ALIASES = Object.freeze({ vela: 'luna', cygnus: 'nova', ara: 'deva', pyxis: 'mira' });
export const PROVIDER_NAME = /^[a-z0-9-]{1,32}$/;

const clampEpisode = (n) => Math.min(Math.max(n, 0), MAX_EPISODE);

export function providerChoice(text) {
  const raw = String(text ?? '');
  const mapped = PROVIDER_ALIASES[raw] ?? raw;
  return PROVIDER_NAME.test(mapped) && mapped !== 'auto' ? mapped : '';
}

export function parseEpisodeParts(text) {
  if (!text) return [];
  let items;
  try {
    items = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(items)) return [];
  return items.filter((item) => item && Number.isSafeInteger(item.start) && Number.isSafeInteger(item.end)
    && item.start >= 1 && item.start <= item.end && item.ids && typeof item.ids === 'object')
    .map((item) => ({ start: item.start, end: item.end, ids: normalizeAnimeIds(item.ids) }));
}

export const partHolding = (parts, episode) => parts.find((part) => part.start <= episode && episode <= part.end) ?? null;

// The language a page opens with. The address names what was asked for (a
// link, an episode change, a language switch written back into it), so its
// sub or dub wins; only without one does the stored audio preference choose,
// then the language setting.
export function initialLanguage(params, titleMode) {
  const given = params.get('language');
  if (titleMode) return isLanguageCode(given) ? given : getWatchLanguage();
  if (given === 'sub' || given === 'dub') return given;
  return preferenceToSubDub(readLocal(ANIME_AUDIO_KEY), given === null ? getAnimeLanguage() : 'sub');
}

export function readPlaybackContext(search) {
  const params = new URLSearchParams(search ?? '');
  const title = parseTitleParams(params);
  const identityIds = normalizeAnimeIds({
    anilist: params.get('anilist_id'), mal: params.get('mal_id'), anikotoEpisode: params.get('anikoto_episode_id'),
  });
  const episodeParam = parseInteger(params.get('episode'));
  let episode;
  if (title?.type === 'movie') episode = 1;
  else if (episodeParam !== null) episode = clampEpisode(episodeParam);
  else episode = identityIds.anikotoEpisode ? 1 : 0;
  const sourceParam = parseInteger(params.get('source_episode'));
  const parts = title ? [] : parseEpisodeParts(params.get('episode_parts'));
  const sourceDefault = episodeParam !== null ? episode : identityIds.anikotoEpisode ? 1 : 0;
  const noPartOffset = Math.max(0, episode - (sourceParam === null ? sourceDefault : clampEpisode(sourceParam)));
  const count = parseInteger(params.get('episode_count'));
  const year = Number(params.get('year'));
  return {
    params,
    title: params.get('title') ?? '',
    poster: params.get('poster') ?? '',
    titleIdentity: title,
    titleKey: title ? `${title.type}:${title.id}:${title.season ?? ''}` : '',
    identityIds,
    episode,
    parts,
    noPartOffset,
    language: initialLanguage(params, Boolean(title)),
    provider: providerChoice(params.get('provider')),
    episodeCount: count !== null && count > 0 ? Math.min(count, MAX_EPISODE) : 0,
    format: title?.type === 'movie' ? 'MOVIE' : params.get('format') ?? '',
    year: params.get('year') !== null && Number.isFinite(year) ? year : undefined,
    season: parseInteger(params.get('season')) ?? 1,
    resume: Number(params.get('resume') ?? ''),
    sessionId: globalThis.crypto?.randomUUID?.() ?? String(Math.random()).slice(2),
  };
}

// Where the episode sits in its source title, and the ids that source needs.
export function episodeSource(context, episode, anikotoEpisode) {
  const part = partHolding(context.parts, episode);
  const offset = part ? part.start - 1 : context.noPartOffset;
  const ids = { ...(part ? part.ids : context.identityIds) };
  delete ids.anikotoEpisode;
  if (anikotoEpisode) ids.anikotoEpisode = anikotoEpisode;
  return { part, sourceEpisode: Math.max(0, episode - offset), playbackIds: ids };
}

export function qualityFlags(setting = getQualityPreference()) {
  return { prefer4k: setting === '2160p', auto4k: setting === 'auto' || setting === '2160p' };
}

// The stream query, or null when the page lacks what the engine needs.
export function streamParams({ titleIdentity, episode, sourceEpisode, playbackIds, sessionId }, language, qualityRequest, provider) {
  const params = new URLSearchParams();
  params.set('episode', String(sourceEpisode));
  params.set('language', language);
  params.set('session', sessionId);
  if (qualityRequest) params.set('preferred_quality', qualityRequest);
  if (titleIdentity) {
    if (!setTitleParams(params, titleIdentity, episode)) return null;
  } else {
    if (!(episode > 0 || playbackIds.anikotoEpisode) || !hasPlayableAnimeIds(playbackIds)) return null;
    setAnimeIdParams(params, playbackIds);
  }
  if (provider) params.set('provider', provider);
  return params;
}

export function streamSourceUrl(titleMode, params) {
  if (!params) return '';
  return toAbsoluteUrl(`${titleMode ? '/stream/watch/playlist' : '/stream/anikoto'}?${params.toString()}`);
}
