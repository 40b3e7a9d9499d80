import assert from 'node:assert/strict';
import { test } from 'node:test';
import { MAX_EPISODE, parseInteger, readPlayerQuery } from '../../src/player/query.js';

test('parseInteger accepts only whole decimal numbers', () => {
  const rows = [['12', 12], [' 7 ', 7], ['+3', 3], ['-2', -2], ['0', 0], ['1.5', null], ['1e3', null],
    ['', null], [null, null], ['abc', null], ['99999999999999999999', null]];
  for (const [text, expected] of rows) assert.equal(parseInteger(text), expected, String(text));
});

test('the player query gives title, poster and a bounded episode', () => {
  const rows = [
    ['', { title: '', poster: '', episode: null }],
    ['?title=Frieren&poster=http%3A%2F%2Fx%2Fp.jpg&episode=3', { title: 'Frieren', poster: 'http://x/p.jpg', episode: 3 }],
    ['?episode=-4', { title: '', poster: '', episode: 0 }],
    ['?episode=123456789', { title: '', poster: '', episode: MAX_EPISODE }],
    ['?episode=two', { title: '', poster: '', episode: null }],
  ];
  for (const [search, expected] of rows) assert.deepEqual(readPlayerQuery(search), expected, search);
});
