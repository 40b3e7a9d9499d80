// Anime entries: the one shape in which AniList and Kitsu records and anikoto
// episode lists reach the pages. Everything read from a reply is checked for
// its type; a record that lacks what an entry needs is dropped, never guessed.
import { normalizeAnilistId, normalizeAnimeIds, normalizePositiveId } from '../shared/animeIds.js';
import { boundedEpisodeNumber, isPositiveInteger } from '../shared/episodeNumbers.js';
import { coverImageUrl } from '../shared/proxyRoutes.js';
import { isObject } from '../shared/requests.js';
import { classifyAnimeCategory, normalizeRating, normalizeSearchText } from '../shared/titleText.js';

// The fields every AniList query selects.
export const ANILIST_MEDIA_FIELDS = 'id idMal title { english romaji native } coverImage { large medium } '
  + 'averageScore seasonYear startDate { year } isAdult format status episodes nextAiringEpisode { episode }';

// Non-blank text, unchanged; anything else is absent.
export const textOf = (value) => (typeof value === 'string' && value.trim() !== '' ? value : undefined);

const firstText = (...values) => values.map(textOf).find((value) => value !== undefined);
const objectOf = (value) => (isObject(value) ? value : {});
const yearOf = (value) => (Number.isSafeInteger(value) && value > 0 ? value : undefined);

function searchTextOf(titles) {
  return normalizeSearchText(titles.map(textOf).filter(Boolean).join(' '));
}

function withPosters(entry, large, medium) {
  const posterUrl = coverImageUrl(large) ?? coverImageUrl(medium);
  if (!posterUrl) return null;
  entry.posterUrl = posterUrl;
  const small = coverImageUrl(medium);
  if (small) entry.posterSmallUrl = small;
  return entry;
}

function setNumericIds(entry) {
  if (entry.ids.anilist) entry.anilistId = Number(entry.ids.anilist);
  if (entry.ids.mal && /^\d+$/.test(entry.ids.mal)) entry.malId = Number(entry.ids.mal);
}

export function mapAnilistMedia(media, { adultAllowed = false } = {}) {
  if (!isObject(media)) return null;
  const anilist = normalizeAnilistId(media.id);
  if (!anilist) return null;
  if (media.isAdult === true && !adultAllowed) return null;
  const titles = objectOf(media.title);
  const cover = objectOf(media.coverImage);
  const title = firstText(titles.english, titles.romaji, titles.native) ?? 'unknown';
  const format = textOf(media.format)?.toUpperCase();
  const entry = {
    id: Number(anilist),
    title,
    year: yearOf(objectOf(media.startDate).year) ?? yearOf(media.seasonYear),
    rating: normalizeRating(media.averageScore),
    animeType: 'anime',
    category: classifyAnimeCategory(format, title),
    adult: media.isAdult === true,
    ids: normalizeAnimeIds({ anilist, mal: media.idMal }),
    format,
    _metadataSource: 'anilist',
    _normalizedTitle: normalizeSearchText(title),
    _searchText: searchTextOf([titles.english, titles.romaji, titles.native]),
  };
  const nextEpisode = objectOf(media.nextAiringEpisode).episode;
  if (isPositiveInteger(media.episodes)) {
    entry.episodeCount = media.episodes;
    entry._episodeCountSource = 'anilist';
  } else if (isPositiveInteger(nextEpisode) && nextEpisode > 1) {
    entry.episodeCount = nextEpisode - 1;
    entry._episodeCountSource = 'anilistAiring';
  }
  setNumericIds(entry);
  return withPosters(dropAbsent(entry), cover.large, cover.medium);
}

// The AniList reply's media list; a reply of another shape lists nothing.
export function anilistMediaList(reply, options) {
  const media = objectOf(objectOf(objectOf(reply).data).Page).media;
  return Array.isArray(media) ? media.map((m) => mapAnilistMedia(m, options)).filter(Boolean) : [];
}

// A JSON:API document: "data" records with their "included" mappings.
export function kitsuEntries(document) {
  const doc = objectOf(document);
  const records = Array.isArray(doc.data) ? doc.data : isObject(doc.data) ? [doc.data] : [];
  const included = new Map();
  if (Array.isArray(doc.included)) {
    for (const record of doc.included) if (isObject(record)) included.set(String(record.id), record);
  }
  return records.map((record) => mapKitsuRecord(record, included)).filter(Boolean);
}

function kitsuMappedIds(record, included) {
  const ids = {};
  const links = objectOf(objectOf(objectOf(record.relationships).mappings)).data;
  if (!Array.isArray(links)) return ids;
  for (const link of links) {
    const mapping = isObject(link) ? included.get(String(link.id)) : undefined;
    const attributes = objectOf(mapping?.attributes);
    const site = textOf(attributes.externalSite)?.toLowerCase();
    const key = site === 'anilist/anime' ? 'anilist' : site === 'myanimelist/anime' ? 'mal' : undefined;
    const value = attributes.externalId;
    if (key && ids[key] === undefined && (typeof value === 'string' || typeof value === 'number')) {
      ids[key] = value;
    }
  }
  return ids;
}

function mapKitsuRecord(record, included) {
  if (!isObject(record)) return null;
  const kitsu = normalizePositiveId(typeof record.id === 'number' ? record.id : textOf(record.id));
  if (!kitsu || !/^\d+$/.test(kitsu)) return null;
  const a = objectOf(record.attributes);
  const titles = objectOf(a.titles);
  const poster = objectOf(a.posterImage);
  const title = firstText(titles.en, titles.en_us, a.canonicalTitle, titles.en_jp, titles.ja_jp) ?? 'unknown';
  const startYear = /^\d{4}/.exec(textOf(a.startDate) ?? '');
  const rating = typeof a.averageRating === 'string' && /^\s*\d+(\.\d+)?\s*$/.test(a.averageRating)
    ? normalizeRating(Number(a.averageRating)) : undefined;
  const format = textOf(a.subtype)?.toUpperCase();
  const entry = {
    id: Number(kitsu),
    title,
    year: startYear ? yearOf(Number(startYear[0])) : undefined,
    rating,
    animeType: 'anime',
    category: classifyAnimeCategory(format, title),
    ids: normalizeAnimeIds({ kitsu, ...kitsuMappedIds(record, included) }),
    format,
    _metadataSource: 'kitsu',
    _normalizedTitle: normalizeSearchText(title),
    _searchText: searchTextOf([title, titles.en, titles.en_jp, titles.ja_jp]),
  };
  if (isPositiveInteger(a.episodeCount)) {
    entry.episodeCount = a.episodeCount;
    entry._episodeCountSource = 'kitsu';
  }
  setNumericIds(entry);
  return withPosters(dropAbsent(entry), poster.large, poster.medium);
}

// The episode count of a single Kitsu anime document, 0 when it has none.
export function kitsuEpisodeCount(document) {
  const count = objectOf(objectOf(objectOf(document).data).attributes).episodeCount;
  return isPositiveInteger(count) ? count : 0;
}

const EPISODE_IN_TITLE = /\b(?:episode|ep\.|ep|e)\s*0*(\d+)\b/i;

function anikotoEpisodeNumber(episode) {
  if (Number.isSafeInteger(episode.number) && episode.number >= 0) return boundedEpisodeNumber(episode.number);
  const match = typeof episode.title === 'string' ? EPISODE_IN_TITLE.exec(episode.title) : null;
  return match ? boundedEpisodeNumber(Number(match[1])) : undefined;
}

// The anikoto series reply's episodes, sorted by number.
export function anikotoEpisodes(reply) {
  const list = objectOf(objectOf(reply).data).episodes;
  if (!Array.isArray(list)) return [];
  const episodes = [];
  for (const item of list) {
    if (!isObject(item)) continue;
    const number = anikotoEpisodeNumber(item);
    if (number === undefined) continue;
    const embeds = objectOf(item.embed_url);
    const episode = { number, languages: ['sub', 'dub'].filter((language) => Object.hasOwn(embeds, language)) };
    if (textOf(item.title)) episode.title = item.title;
    if (isPositiveInteger(item.episode_embed_id)) episode.anikotoEpisodeId = String(item.episode_embed_id);
    episodes.push(episode);
  }
  return episodes.sort((a, b) => a.number - b.number);
}

function dropAbsent(entry) {
  for (const key of Object.keys(entry)) if (entry[key] === undefined) delete entry[key];
  return entry;
}

// An entry read back from a stored snapshot, made whole again; garbage gives null.
export function prepareStoredEntry(value) {
  if (!isObject(value) || !textOf(value.title) || typeof value.posterUrl !== 'string') return null;
  const entry = { ...value, ids: normalizeAnimeIds({ ...objectOf(value.ids), anilistId: value.anilistId, malId: value.malId }) };
  entry._normalizedTitle = normalizeSearchText(entry.title);
  if (typeof entry._searchText !== 'string' || entry._searchText === '') entry._searchText = entry._normalizedTitle;
  return entry;
}
