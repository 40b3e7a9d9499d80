import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  FEED_SNAPSHOT_KEY, FEED_SNAPSHOT_LIFETIME, readFeedSnapshot, saveFeedSnapshot,
} from '../../src/catalogue/feedSnapshot.js';
import { BrokenStorage, MemoryStorage, storeOf } from '../support/fakes.js';

const ORIGIN = 'http://127.0.0.1:4455';
const NOW = 1700000000000;
const cover = (name) => `${ORIGIN}/!cover!/${name}/`;

function storeWith(value) {
  const storage = new MemoryStorage();
  storage.setItem(FEED_SNAPSHOT_KEY, typeof value === 'string' ? value : JSON.stringify(value));
  return storeOf(storage);
}

const snapshot = (at, extra = {}) => ({
  at,
  anime: [{ id: 1, title: 'Frieren', posterUrl: cover('a1'), ids: { anilist: '1' } }],
  titles: { movie: [{ id: '10', type: 'movie', title: 'Alien', posterUrl: cover('m10') }], tv: [] },
  ...extra,
});

test('a snapshot is used only when valid and not older than a day', () => {
  const cases = [
    [snapshot(NOW - 1000), true],
    [snapshot(NOW - FEED_SNAPSHOT_LIFETIME), true],
    [snapshot(NOW - FEED_SNAPSHOT_LIFETIME - 1), false],
    [snapshot(NOW + 60000), false],
    [snapshot('yesterday'), false],
    [{ at: NOW, anime: [] }, false],
    [{ at: NOW, titles: {} }, false],
    ['{not json', false],
    [[1, 2], false],
  ];
  for (const [value, usable] of cases) {
    assert.equal(readFeedSnapshot(storeWith(value), NOW, ORIGIN) !== null, usable, JSON.stringify(value));
  }
  assert.equal(readFeedSnapshot(storeOf(new BrokenStorage()), NOW, ORIGIN), null);
});

test('stored records are checked again: bad ones go, foreign image addresses are dropped', () => {
  const value = snapshot(NOW, {
    anime: [
      { id: 1, title: 'Frieren', posterUrl: cover('a1'), posterSmallUrl: 'https://elsewhere.example/x.jpg' },
      { id: 2, posterUrl: cover('a2') },
      'garbage',
    ],
    titles: {
      movie: [
        { id: '10', type: 'movie', title: 'Alien', posterUrl: 'https://elsewhere.example/p.jpg' },
        { id: '11', type: 'tv', title: 'in the wrong list' },
        { id: '../12', type: 'movie', title: 'odd id' },
      ],
      tv: 'not a list',
    },
  });
  const read = readFeedSnapshot(storeWith(value), NOW, ORIGIN);
  assert.equal(read.anime.length, 1);
  assert.equal(read.anime[0].posterUrl, cover('a1'));
  assert.equal(read.anime[0].posterSmallUrl, undefined);
  assert.equal(read.anime[0]._normalizedTitle, 'frieren');
  assert.deepEqual(read.titles.movie, [{ id: '10', type: 'movie', title: 'Alien' }]);
  assert.deepEqual(read.titles.tv, []);
});

test('saving keeps the part not given and stamps the time; a full store is ignored', () => {
  const storage = new MemoryStorage();
  const store = storeOf(storage);
  saveFeedSnapshot(store, NOW, { anime: [{ id: 1, title: 'a', posterUrl: '' }] });
  saveFeedSnapshot(store, NOW + 5, { titles: { movie: [{ id: '1', type: 'movie', title: 'm' }], tv: [] } });
  const stored = JSON.parse(storage.getItem(FEED_SNAPSHOT_KEY));
  assert.equal(stored.at, NOW + 5);
  assert.equal(stored.anime.length, 1);
  assert.equal(stored.titles.movie.length, 1);
  storage.full = true;
  assert.doesNotThrow(() => saveFeedSnapshot(store, NOW + 9, { anime: [] }));
  assert.equal(JSON.parse(storage.getItem(FEED_SNAPSHOT_KEY)).at, NOW + 5);
});
