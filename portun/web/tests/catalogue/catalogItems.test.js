import assert from 'node:assert/strict';
import { test } from 'node:test';
import { mergeAnimeLists } from '../../src/clients/animeLists.js';
import {
  cardOf, concatTitles, continueWatching, interleave, rankItems, shownAnime, shownTitles, tabItems,
} from '../../src/catalogue/catalogItems.js';

const movie = (id, title, extra = {}) => ({ id: String(id), type: 'movie', title, ...extra });
const show = (id, title) => ({ id: String(id), type: 'tv', title });
const anime = (id, title, extra = {}) => mergeAnimeLists([{ id, title, posterUrl: `/p${id}`, ids: { anilist: String(id) }, ...extra }])[0];
const keys = (items) => items.map((item) => item.key);

test('title lists concatenate in order without repeating a type and id', () => {
  const list = concatTitles([movie(1, 'a'), movie(2, 'b')], null, [movie(2, 'b again'), show(2, 'c')], [movie(1, 'a')]);
  assert.deepEqual(list.map((t) => `${t.type}:${t.id}:${t.title}`), ['movie:1:a', 'movie:2:b', 'tv:2:c']);
});

test('interleaving takes the first of each list, then the second, and so on', () => {
  assert.deepEqual(interleave([[1, 2, 3], ['a'], ['x', 'y']]), [1, 'a', 'x', 2, 'y', 3]);
  assert.deepEqual(interleave([]), []);
});

test('the all tab interleaves movie, show, anime; the other tabs show one list', () => {
  const lists = { movies: [movie(1, 'm1'), movie(2, 'm2')], shows: [show(3, 's1')], anime: [anime(4, 'a1'), anime(5, 'a2')] };
  assert.deepEqual(keys(tabItems('all', lists, '')), ['movie:1', 'tv:3', 'anime:4', 'movie:2', 'anime:5']);
  assert.deepEqual(keys(tabItems('movies', lists, 'x')), ['movie:1', 'movie:2']);
  assert.deepEqual(keys(tabItems('shows', lists, '')), ['tv:3']);
  assert.deepEqual(keys(tabItems('anime', lists, '')), ['anime:4', 'anime:5']);
});

test('with a query the all tab ranks matches first and keeps unmatched items last in their order', () => {
  const lists = {
    movies: [movie(1, 'Other Film'), movie(2, 'Dune Part Two')],
    shows: [show(3, 'Dune: Prophecy')],
    anime: [anime(4, 'Unrelated'), anime(5, 'Dune')],
  };
  assert.deepEqual(keys(tabItems('all', lists, 'dune')), ['anime:5', 'tv:3', 'movie:2', 'movie:1', 'anime:4']);
  assert.deepEqual(keys(rankItems(tabItems('all', lists, ''), '   ')), ['movie:1', 'tv:3', 'anime:4', 'movie:2', 'anime:5']);
});

test('search lists: the results first, then the feed entries that match', () => {
  const feed = [movie(1, 'Alien'), movie(2, 'Aliens'), movie(3, 'Heat')];
  assert.deepEqual(shownTitles(feed, undefined, ''), feed);
  assert.deepEqual(shownTitles(feed, [movie(9, 'Alien Romulus'), movie(2, 'Aliens')], 'alien').map((t) => t.id), ['9', '2', '1']);
  assert.deepEqual(shownTitles(feed, [], '  ').map((t) => t.id), []);
  const animeFeed = [anime(1, 'Naruto'), anime(2, 'Bleach')];
  assert.deepEqual(shownAnime(animeFeed, [], '').map((a) => a.id), [1, 2]);
  assert.deepEqual(shownAnime(animeFeed, [anime(3, 'Naruto Shippuden')], 'naruto').map((a) => a.id), [3, 1]);
});

test('cards carry the badge only on the all tab and a resume label for a title in progress', () => {
  const record = { type: 'movie', id: '1', currentTime: 65, completed: false };
  const item = { kind: 'title', key: 'movie:1', title: movie(1, 'Alien', { year: 1979, rating: 8.5, posterUrl: '/c', posterSmallUrl: '/s' }) };
  assert.deepEqual(cardOf(item, { tab: 'all', findTitle: () => record }), {
    title: 'Alien', cover: '/c', smallCover: '/s', year: 1979, rating: 8.5, adult: false, badge: 'movie', resumeLabel: 'watching · 1:05',
  });
  assert.equal(cardOf(item, { tab: 'movies', findTitle: () => undefined }).badge, undefined);
  const showCard = cardOf({ kind: 'title', key: 'tv:2', title: show(2, 'Dark') }, { tab: 'all' });
  assert.equal(showCard.badge, 'show');
  const animeCard = cardOf({ kind: 'anime', key: 'anime:4', anime: anime(4, 'Frieren', { adult: true }) }, {
    tab: 'all', findAnime: () => ({ episode: 3, currentTime: 725, format: 'TV' }),
  });
  assert.equal(animeCard.badge, 'anime');
  assert.equal(animeCard.adult, true);
  assert.equal(animeCard.resumeLabel, 'watching episode 3 · 12:05');
});

test('continue watching offers the newest unfinished record the tab shows; anime wins a tie', () => {
  const animeRecords = [{ title: 'done', completed: true, updatedAt: 900 }, { title: 'frieren', completed: false, updatedAt: 500 }];
  const watchRecords = [
    { title: 'dark', type: 'tv', completed: false, updatedAt: 700 },
    { title: 'alien', type: 'movie', completed: false, updatedAt: 500 },
  ];
  const pick = (tab, a = animeRecords, w = watchRecords) => continueWatching(tab, a, w)?.record.title ?? null;
  assert.equal(pick('all'), 'dark');
  assert.equal(pick('movies'), 'alien');
  assert.equal(pick('shows'), 'dark');
  assert.equal(pick('anime'), 'frieren');
  assert.equal(pick('movies', animeRecords, [watchRecords[1]]), 'alien');
  assert.equal(pick('all', animeRecords, [watchRecords[1]]), 'frieren', 'anime not older than the movie');
  assert.equal(pick('all', [], []), null);
});
