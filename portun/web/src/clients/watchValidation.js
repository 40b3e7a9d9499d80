// Checks the metadata service's movie and show replies before the pages see
// them: a member that is not what it should be becomes absent, a record
// without what it needs is dropped, and a reply that cannot be a details or
// season record is an error.
import { RequestError } from '../shared/messages.js';
import { coverImageUrl, isWebAddress } from '../shared/proxyRoutes.js';
import { isObject } from '../shared/requests.js';

export const textOf = (value) => (typeof value === 'string' && value.trim() !== '' ? value : undefined);
const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const countOf = (value) => (isCount(value) ? value : undefined);
const ratingOf = (value) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : undefined);
const listOf = (value) => (Array.isArray(value) ? value : []);

// The record without its absent members, in the same order. Built afresh
// rather than by deleting: an object that loses properties turns into a slow
// dictionary, and a catalogue holds thousands of these records.
function compact(record) {
  const present = {};
  for (const key of Object.keys(record)) if (record[key] !== undefined) present[key] = record[key];
  return present;
}

// A title's cover addresses are made when first read, not when its reply is
// checked: a catalogue holds thousands of titles and draws a few dozen, and
// each address costs an encoding of the outside one. Whether a record has an
// address is still decided here, so it has the keys it always had, and it
// reads, copies and serialises as the plain record.
const COVER_KEYS = ['posterUrl', 'posterSmallUrl', 'backdropUrl'];
const OUTSIDE = Symbol('outside cover addresses');

function madeCover(record, key) {
  const held = record[OUTSIDE];
  held.made[key] ??= coverImageUrl(held.outside[key]);
  return held.made[key];
}

const LAZY_COVERS = Object.fromEntries(COVER_KEYS.map((key) => [key, {
  enumerable: true,
  configurable: true,
  get() { return madeCover(this, key); },
  set(value) { Object.defineProperty(this, key, { value, writable: true, enumerable: true, configurable: true }); },
}]));

function addCovers(record, value) {
  const outside = {};
  for (const key of COVER_KEYS) if (isWebAddress(value[key])) outside[key] = value[key];
  if (Object.keys(outside).length === 0) return;
  Object.defineProperty(record, OUTSIDE, { value: { outside, made: {} } });
  for (const key of Object.keys(outside)) Object.defineProperty(record, key, LAZY_COVERS[key]);
}

export function validateTitle(value) {
  if (!isObject(value)) return null;
  const id = textOf(value.id);
  const title = textOf(value.title);
  if (!id || !/^\d+$/.test(id) || !title || (value.type !== 'movie' && value.type !== 'tv')) return null;
  const record = compact({
    id, type: value.type, title, year: countOf(value.year), rating: ratingOf(value.rating),
  });
  addCovers(record, value);
  const overview = textOf(value.overview);
  if (overview !== undefined) record.overview = overview;
  return record;
}

export function validatePage(value) {
  const reply = isObject(value) ? value : {};
  const results = listOf(reply.results).map(validateTitle).filter(Boolean);
  const page = isCount(reply.page) && reply.page > 0 ? reply.page : 1;
  return {
    page,
    totalPages: Math.max(page, countOf(reply.totalPages) ?? page),
    totalResults: countOf(reply.totalResults) ?? results.length,
    results,
  };
}

export function validateHome(value) {
  return listOf(value).flatMap((row) => {
    if (!isObject(row) || !textOf(row.id) || (row.type !== 'movie' && row.type !== 'tv')) return [];
    const results = listOf(row.results).map(validateTitle).filter(Boolean);
    return results.length > 0 ? [{ id: row.id, type: row.type, results }] : [];
  });
}

function validateSeasonSummary(value) {
  if (!isObject(value) || !isCount(value.number)) return null;
  return compact({
    number: value.number,
    name: textOf(value.name) ?? (value.number === 0 ? 'specials' : `season ${value.number}`),
    episodeCount: countOf(value.episodeCount),
    airDate: textOf(value.airDate),
    posterUrl: coverImageUrl(value.posterUrl),
  });
}

export function validateDetails(value) {
  const title = validateTitle(value);
  if (!title) throw new RequestError('title details are unavailable', { code: 'WATCH_DETAILS_INVALID' });
  return compact({
    ...title,
    tagline: textOf(value.tagline),
    genres: listOf(value.genres).filter((genre) => typeof genre === 'string'),
    releaseDate: textOf(value.releaseDate),
    originalLanguage: textOf(value.originalLanguage),
    runtime: countOf(value.runtime),
    numberOfSeasons: countOf(value.numberOfSeasons),
    seasons: listOf(value.seasons).map(validateSeasonSummary).filter(Boolean),
  });
}

function validateEpisode(value) {
  if (!isObject(value) || !isCount(value.number) || value.number === 0) return null;
  return compact({
    number: value.number,
    name: textOf(value.name) ?? `episode ${value.number}`,
    overview: textOf(value.overview),
    stillUrl: coverImageUrl(value.stillUrl),
    airDate: textOf(value.airDate),
    rating: ratingOf(value.rating),
    runtime: countOf(value.runtime),
  });
}

export function validateSeason(value) {
  const reply = isObject(value) ? value : {};
  if (!isCount(reply.number) || !textOf(reply.seriesId) || !Array.isArray(reply.episodes)) {
    throw new RequestError('season episodes are unavailable', { code: 'WATCH_SEASON_INVALID' });
  }
  return {
    seriesId: reply.seriesId,
    number: reply.number,
    name: textOf(reply.name) ?? `season ${reply.number}`,
    episodes: reply.episodes.map(validateEpisode).filter(Boolean),
  };
}
