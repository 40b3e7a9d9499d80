// Lists of anime entries: merging what several sources say about one title,
// ranking search results, and the episode counts of titles split in parts.
import { mergeAnimeIds, normalizeAnimeIds } from '../shared/animeIds.js';
import { isPositiveInteger } from '../shared/episodeNumbers.js';
import { normalizeSearchText, rankTitleMatch } from '../shared/titleText.js';

// The ids that name one title in one catalogue; two entries that disagree on
// any of them are different titles.
const TITLE_KEYS = ['mal', 'anilist', 'kitsu', 'anidb', 'anikoto'];
const COUNT_RANK = { anilist: 5, kitsu: 4, anilistAiring: 2 };
const METADATA_RANK = { anilist: 3, kitsu: 2 };

export function pickEpisodeCount(a, b) {
  if (isPositiveInteger(b)) return b;
  return isPositiveInteger(a) ? a : 0;
}

export function leadingCountedParts(parts) {
  if (!Array.isArray(parts)) return [];
  const end = parts.findIndex((part) => !isPositiveInteger(part?.episodeCount));
  return end === -1 ? parts.slice() : parts.slice(0, end);
}

const entryIds = (entry) => normalizeAnimeIds({ ...entry.ids, anilistId: entry.anilistId, malId: entry.malId });

function conflicting(a, b) {
  return TITLE_KEYS.some((key) => a[key] && b[key] && a[key] !== b[key]);
}

function sharesTitleId(a, b) {
  return TITLE_KEYS.some((key) => a[key] && a[key] === b[key]);
}

function compatibleFormats(a, b) {
  if (!a || !b || a === b) return true;
  const tv = (format) => format === 'TV' || format === 'TV_SHORT';
  return tv(a) && tv(b);
}

function sameTitle(merged, entry, ids) {
  if (conflicting(merged.ids, ids)) return false;
  if (sharesTitleId(merged.ids, ids)) return true;
  return normalizeSearchText(merged.title) === normalizeSearchText(entry.title)
    && compatibleFormats(merged.format, entry.format)
    && (merged.year ?? 0) === (entry.year ?? 0);
}

function mergeCount(target, entry) {
  if (!isPositiveInteger(entry.episodeCount)) return;
  const ours = COUNT_RANK[target._episodeCountSource] ?? 0;
  const theirs = COUNT_RANK[entry._episodeCountSource] ?? 0;
  if (!isPositiveInteger(target.episodeCount) || theirs > ours) {
    target.episodeCount = entry.episodeCount;
    setOrDelete(target, '_episodeCountSource', entry._episodeCountSource);
  } else if (theirs === ours) {
    target.episodeCount = Math.max(target.episodeCount, entry.episodeCount);
  }
}

function mergeMetadata(target, entry) {
  const higher = (METADATA_RANK[entry._metadataSource] ?? 1) > (METADATA_RANK[target._metadataSource] ?? 1);
  if ((higher || target.year === undefined) && entry.year !== undefined) target.year = entry.year;
  if ((higher || target.format === undefined) && entry.format !== undefined) target.format = entry.format;
  if (higher) {
    target.title = entry.title;
    setOrDelete(target, 'category', entry.category);
    target._metadataSource = entry._metadataSource;
  }
}

function setOrDelete(target, key, value) {
  if (value === undefined) delete target[key];
  else target[key] = value;
}

function join(target, entry, ids) {
  mergeCount(target, entry);
  target.ids = mergeAnimeIds(target.ids, ids);
  target._searchText = normalizeSearchText(
    [target._searchText, target.title, entry._searchText, entry.title].filter(Boolean).join(' '));
  mergeMetadata(target, entry);
  if (target.anilistId === undefined && ids.anilist) target.anilistId = Number(ids.anilist);
  if (target.malId === undefined && ids.mal && /^\d+$/.test(ids.mal)) target.malId = Number(ids.mal);
  for (const key of ['posterUrl', 'posterSmallUrl', 'backdropUrl']) {
    if (target[key] === undefined && entry[key] !== undefined) target[key] = entry[key];
  }
  if (target.rating === undefined && entry.rating !== undefined) target.rating = entry.rating;
}

// The lists flattened into unique titles, in the order they first appear.
export function mergeAnimeLists(...lists) {
  const merged = [];
  for (const entry of lists.flat()) {
    if (!entry || typeof entry !== 'object') continue;
    const ids = entryIds(entry);
    const target = merged.find((candidate) => sameTitle(candidate, entry, ids));
    if (target) {
      join(target, entry, ids);
    } else {
      const copy = { ...entry, ids };
      delete copy.seasons;
      merged.push(copy);
    }
  }
  for (const entry of merged) {
    entry.ids = entryIds(entry);
    entry._normalizedTitle = normalizeSearchText(entry.title);
    if (!entry._searchText) entry._searchText = entry._normalizedTitle;
  }
  return merged;
}

// The entries that match the query, best match first; equal matches keep
// their order.
export function rankSearchResults(entries, query) {
  const normalized = normalizeSearchText(query);
  if (normalized === '') return entries;
  const words = normalized.split(' ');
  return entries
    .map((entry, index) => ({
      entry,
      index,
      rank: rankTitleMatch(entry._normalizedTitle || normalizeSearchText(entry.title),
        entry._searchText ?? '', normalized, words),
    }))
    .filter(({ rank }) => rank >= 0)
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map(({ entry }) => entry);
}
