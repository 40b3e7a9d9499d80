import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  FEED_SNAPSHOT_KEY, FEED_SNAPSHOT_LIFETIME, readFeedSnapshot, saveFeedSnapshot, saveFeedSnapshotWhenIdle,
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

// An idle queue run by hand: every period has room for one step only.
function tightIdle() {
  const queue = [];
  return {
    global: { requestIdleCallback: (callback) => queue.push(callback) },
    drain() {
      let periods = 0;
      while (queue.length > 0) {
        periods += 1;
        queue.shift()({ didTimeout: false, timeRemaining: () => 0 });
      }
      return periods;
    },
  };
}

test('a snapshot saved in idle slices is the very text of the one-step save', async () => {
  const { validateTitle } = await import('../../src/clients/watchValidation.js');
  const movie = Array.from({ length: 450 }, (_, i) => validateTitle({
    id: String(i + 1), type: 'movie', title: `Film ${i}`, year: 2000 + (i % 20), overview: i % 3 ? 'A story' : undefined,
    posterUrl: `https://image.example/p/${i}.jpg`, posterSmallUrl: i % 2 ? `https://image.example/s/${i}.jpg` : 'not an address',
  }));
  const tv = [{ id: '7', type: 'tv', title: 'Plain', posterUrl: cover('t7') }];
  const anime = [{ id: 1, title: 'Frieren', posterUrl: cover('a1') }];
  const expected = (at) => JSON.stringify({ titles: { movie, tv }, anime, at });

  const direct = storeOf(new MemoryStorage());
  saveFeedSnapshot(direct, NOW, { anime });
  saveFeedSnapshot(direct, NOW + 1, { titles: { movie, tv } });
  assert.equal(direct.read(FEED_SNAPSHOT_KEY), expected(NOW + 1));

  const sliced = storeOf(new MemoryStorage());
  saveFeedSnapshot(sliced, NOW, { anime });
  const idle = tightIdle();
  saveFeedSnapshotWhenIdle(sliced, NOW + 1, { titles: { movie, tv } }, idle.global);
  assert.equal(JSON.parse(sliced.read(FEED_SNAPSHOT_KEY)).at, NOW, 'nothing is written before the page is idle');
  assert.ok(idle.drain() > 2, 'the work is spread over several idle periods');
  assert.equal(sliced.read(FEED_SNAPSHOT_KEY), expected(NOW + 1));
  const read = readFeedSnapshot(sliced, NOW + 1, 'http://localhost');
  assert.equal(read.titles.movie.length, 450);
});

test('a part stored while a sliced save is under way is kept', () => {
  const store = storeOf(new MemoryStorage());
  const titles = { movie: [{ id: '10', type: 'movie', title: 'Alien', posterUrl: cover('m10') }], tv: [] };
  const anime = [{ id: 1, title: 'Frieren', posterUrl: cover('a1') }];
  const idle = tightIdle();
  saveFeedSnapshotWhenIdle(store, NOW + 5, { titles }, idle.global);
  saveFeedSnapshot(store, NOW, { anime });
  idle.drain();
  assert.equal(store.read(FEED_SNAPSHOT_KEY), JSON.stringify({ titles, anime, at: NOW + 5 }));
});

test('a sliced save writes at once where the page has no idle callbacks', () => {
  const store = storeOf(new MemoryStorage());
  const titles = { movie: [], tv: [{ id: '3', type: 'tv', title: 'Dark', rating: 8.7 }] };
  saveFeedSnapshotWhenIdle(store, NOW, { titles }, {});
  assert.equal(store.read(FEED_SNAPSHOT_KEY), JSON.stringify({ titles, anime: [], at: NOW }));
});

test('a sliced save writes only once the user has stopped scrolling for a moment', async () => {
  const { fakeTime } = await import('../support/fakes.js');
  const time = fakeTime();
  const win = Object.assign(new EventTarget(), {
    performance: { now: time.now },
    setTimeout: time.setTimeout,
    requestIdleCallback: (callback) => time.setTimeout(() => callback({ didTimeout: false, timeRemaining: () => 10 }), 0),
  });
  const store = storeOf(new MemoryStorage());
  const titles = { movie: [{ id: '10', type: 'movie', title: 'Alien' }], tv: [] };
  saveFeedSnapshotWhenIdle(store, NOW, { titles }, win);
  for (let i = 0; i < 5; i++) {
    await time.advance(500);
    win.dispatchEvent(new Event('scroll'));
  }
  assert.equal(store.read(FEED_SNAPSHOT_KEY), null);
  await time.advance(1000);
  assert.equal(store.read(FEED_SNAPSHOT_KEY), JSON.stringify({ titles, anime: [], at: NOW }));
});
