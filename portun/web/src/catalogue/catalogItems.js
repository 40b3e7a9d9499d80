// What the grid lists: the tabs, the title lists merged from several feeds,
// the interleaved and ranked "all" list, the cards handed to the canvas, and
// the continue-watching choice. Nothing here touches the DOM.
import {
  animeResumeLabel, titleResumeLabel,
} from '../clients/progressRecords.js';
import { mergeAnimeLists, rankSearchResults } from '../clients/animeLists.js';
import { normalizeSearchText, rankTitleMatch } from '../shared/titleText.js';

export const CATALOG_TABS = Object.freeze([
  { id: 'all', label: 'all' },
  { id: 'movies', label: 'movies' },
  { id: 'shows', label: 'shows' },
  { id: 'anime', label: 'anime' },
]);

export const SEARCH_PLACEHOLDERS = Object.freeze({
  all: 'search movies, shows, and anime... ◝(ᵔᗜᵔ)◜',
  movies: 'search for any movie... ◝(ᵔᗜᵔ)◜',
  shows: 'search for any show... ◝(ᵔᗜᵔ)◜',
  anime: 'search for any anime... ◝(ᵔᗜᵔ)◜',
});

export const TAB_TITLE_TYPES = Object.freeze({
  all: Object.freeze(['movie', 'tv']), movies: Object.freeze(['movie']), shows: Object.freeze(['tv']), anime: Object.freeze([]),
});

export const showsAnime = (tab) => tab === 'all' || tab === 'anime';
export const showsTitles = (tab) => TAB_TITLE_TYPES[tab]?.length > 0;

const titleKey = (title) => `${title.type}:${title.id}`;

// Lists concatenated in order, each title kept once (by type and id).
export function concatTitles(...lists) {
  const seen = new Set();
  const out = [];
  for (const list of lists) {
    for (const title of list ?? []) {
      const key = titleKey(title);
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(title);
    }
  }
  return out;
}

export const animeItem = (anime) => ({ kind: 'anime', key: `anime:${anime.id}`, anime });
export const titleItem = (title) => ({ kind: 'title', key: titleKey(title), title });

// The anime list for a query: the feed alone, or this query's results first,
// merged with the feed entries that match it.
export function shownAnime(feed, results, query) {
  if (query === '') return feed;
  return mergeAnimeLists(results ?? [], rankSearchResults(feed, query));
}

// The titles of one type for a query: the feed, or this query's results then
// the feed titles whose title contains the query.
export function shownTitles(feed, results, query) {
  if (query === '') return feed;
  const normalized = normalizeSearchText(query);
  const matching = normalized === '' ? [] : feed.filter((title) => normalizeSearchText(title.title).includes(normalized));
  return concatTitles(results ?? [], matching);
}

// First of each list, then the second of each, and so on.
export function interleave(lists) {
  const out = [];
  const longest = Math.max(0, ...lists.map((list) => list.length));
  for (let i = 0; i < longest; i++) for (const list of lists) if (i < list.length) out.push(list[i]);
  return out;
}

function itemRank(item, normalized, words) {
  if (item.kind === 'anime') {
    const title = item.anime._normalizedTitle ?? normalizeSearchText(item.anime.title);
    return rankTitleMatch(title, item.anime._searchText ?? '', normalized, words);
  }
  const title = normalizeSearchText(item.title.title);
  return rankTitleMatch(title, title, normalized, words);
}

// Items by rank, unmatched ones last, ties in their given order.
export function rankItems(items, query) {
  const normalized = normalizeSearchText(query);
  if (normalized === '') return items;
  const words = normalized.split(' ');
  return items
    .map((item, order) => {
      const rank = itemRank(item, normalized, words);
      return { item, order, rank: rank < 0 ? Number.MAX_SAFE_INTEGER : rank };
    })
    .sort((a, b) => a.rank - b.rank || a.order - b.order)
    .map((entry) => entry.item);
}

export function tabItems(tab, { anime, movies, shows }, query) {
  switch (tab) {
    case 'anime': return anime.map(animeItem);
    case 'movies': return movies.map(titleItem);
    case 'shows': return shows.map(titleItem);
    default: {
      const mixed = interleave([movies.map(titleItem), shows.map(titleItem), anime.map(animeItem)]);
      return query === '' ? mixed : rankItems(mixed, query);
    }
  }
}

const BADGES = { anime: 'anime', movie: 'movie', tv: 'show' };

// The card the canvas draws for an item; `progress` finds its unfinished record.
export function cardOf(item, { tab, findAnime, findTitle }) {
  if (item.kind === 'anime') {
    const { anime } = item;
    const record = findAnime?.(anime);
    return {
      title: anime.title,
      cover: anime.posterUrl,
      smallCover: anime.posterSmallUrl,
      year: anime.year,
      rating: anime.rating,
      adult: anime.adult === true,
      badge: tab === 'all' ? BADGES.anime : undefined,
      resumeLabel: record ? animeResumeLabel(record, 'watching') : undefined,
    };
  }
  const { title } = item;
  const record = findTitle?.(title);
  return {
    title: title.title,
    cover: title.posterUrl,
    smallCover: title.posterSmallUrl,
    year: title.year,
    rating: title.rating,
    adult: false,
    badge: tab === 'all' ? BADGES[title.type] : undefined,
    resumeLabel: record ? titleResumeLabel(record, 'watching') : undefined,
  };
}

const TAB_RECORD_TYPES = { all: null, movies: 'movie', shows: 'tv' };

// The record the continue-watching card offers: the newest unfinished anime
// record (tabs all and anime) against the newest unfinished movie or show of
// the tab; the anime wins when it is not older.
export function continueWatching(tab, animeRecords, watchRecords) {
  const anime = showsAnime(tab) ? animeRecords.find((record) => !record.completed) : undefined;
  const type = TAB_RECORD_TYPES[tab];
  const title = tab === 'anime' ? undefined
    : watchRecords.find((record) => !record.completed && (type === null || record.type === type));
  if (anime && (!title || anime.updatedAt >= title.updatedAt)) return { kind: 'anime', record: anime };
  return title ? { kind: 'title', record: title } : null;
}
