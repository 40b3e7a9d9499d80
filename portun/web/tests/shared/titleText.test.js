import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  classifyAnimeCategory, isFilmFormat, normalizeRating, normalizeSearchText, rankTitleMatch,
} from '../../src/shared/titleText.js';

test('normalizeSearchText folds accents, case, width and punctuation', () => {
  const rows = [
    ['Café  Noir!', 'cafe noir'],
    ['Ｆｕｌｌ　Ｗｉｄｔｈ', 'full width'],
    ["Frieren: Beyond Journey's End", 'frieren beyond journey s end'],
    ['  --Re:Zero--  ', 're zero'],
    ['ｶﾀｶﾅ', 'カタカナ'],
    ['進撃の巨人', '進撃の巨人'],
    ['Pokémon ²', 'pokemon 2'],
    ['', ''],
    [undefined, ''],
    [null, ''],
    [2024, '2024'],
  ];
  for (const [text, expected] of rows) assert.equal(normalizeSearchText(text), expected, String(text));
});

test('rankTitleMatch: first rule that holds, lower is better', () => {
  const rows = [
    ['cowboy bebop', 'kaubooi bibappu', '', 0],
    ['anything', '', '', 0],
    ['cowboy bebop', '', 'cowboy bebop', 0],
    ['cowboy bebop the movie', '', 'cowboy bebop', 1],
    ['the cowboy bebop', '', 'bebop cowboy', 2],
    ['shingeki no kyojin', 'attack on titan', 'attack on', 3],
    ['shingeki no kyojin', 'attack on titan', 'titan kyojin', 4],
    ['naruto', 'boruto', 'bleach', -1],
  ];
  for (const [title, searchText, query, expected] of rows) {
    assert.equal(rankTitleMatch(title, searchText, query), expected, `${title} / ${query}`);
  }
  assert.equal(rankTitleMatch('naruto', '', 'x y', ['naru', 'to']), 2);
});

test('isFilmFormat', () => {
  const rows = [['MOVIE', true], [' movie ', true], ['Music', true], ['TV', false], ['', false], [undefined, false]];
  for (const [format, expected] of rows) assert.equal(isFilmFormat(format), expected, String(format));
});

test('classifyAnimeCategory', () => {
  const rows = [
    ['MOVIE', 'Recap Special', 'movie'],
    [' music ', '', 'music'],
    ['OVA', '', 'ova'],
    ['oad', '', 'ova'],
    ['ONA', '', 'ona'],
    ['SPECIAL', 'Episode 0', 'special'],
    ['SPECIAL', 'Season Digest', 'recap'],
    ['TV', 'Attack on Titan Recap', 'recap'],
    ['TV', 'Kanwa: Side Story', 'special'],
    [undefined, 'Summary of Season 1', 'recap'],
    ['', 'Gekijouban Something', 'movie'],
    ['', 'The Film', 'movie'],
    ['', 'Filmography', 'unknown'],
    ['', 'Specials', 'unknown'],
    ['', 'Bonus OVA', 'ova'],
    ['', 'Web ONA', 'ona'],
    ['TV', 'Donavan', 'main-season'],
    ['tv_short', 'Chibi', 'main-season'],
    [undefined, 'Nothing Here', 'unknown'],
    [undefined, undefined, 'unknown'],
  ];
  for (const [format, title, expected] of rows) {
    assert.equal(classifyAnimeCategory(format, title), expected, `${format} / ${title}`);
  }
});

test('normalizeRating', () => {
  const rows = [
    [85, 8.5], [7.25, 7.3], [10, 10], [100, 10], [150, 10], [0.04, 0], [0.05, 0.1],
    [0, undefined], [-5, undefined], [NaN, undefined], [Infinity, undefined], ['85', undefined], [null, undefined],
  ];
  for (const [score, expected] of rows) assert.equal(normalizeRating(score), expected, String(score));
});
