import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createWatchClient, nextSeasonNumber } from '../../src/clients/watchClient.js';
import {
  BrokenStorage, MemoryStorage, describeUrl, fakeEnv, fakeFetch, json, later, settle, text,
} from '../support/fakes.js';

function setup(handler, options = {}) {
  const fetch = fakeFetch(handler);
  const fake = fakeEnv({ ...options, fetch: fetch.fetch });
  return { ...fake, fetch, client: createWatchClient(fake.env) };
}

const title = (over = {}) => ({
  id: '603', type: 'movie', title: 'The Matrix', year: 1999, rating: 8.2,
  posterUrl: 'https://image.tmdb.org/t/p/w342/matrix.jpg', overview: 'A hacker learns the truth.', ...over,
});
const details = (over = {}) => ({
  ...title({ id: '1399', type: 'tv', title: 'Show' }),
  genres: ['Drama', 7, null],
  seasons: [{ number: 0, episodeCount: 3 }, { number: 1, name: 'Book One', episodeCount: 10, airDate: '2011-04-17' }, { number: -1 }],
  ...over,
});
const season = { seriesId: '1399', number: 1, episodes: [{ number: 1, name: 'Pilot' }, { number: 2 }, { number: 0 }, 'x'] };

test('routes and parameters in the order given, the home key ending in "?"', async () => {
  const { client, fetch } = setup(({ what }) => (what.startsWith('/api/watch/home') ? json([]) : what.includes('season')
    ? json(season) : what.includes('details') ? json(details()) : json({ results: [] })));
  await client.watchHome();
  await client.watchDiscover('movie', 'top_rated');
  await client.watchSearch('tv', '  the office & co ', 2);
  await client.watchDetails('tv', '1399');
  await client.watchSeason('1399', 1);
  assert.deepEqual(fetch.calls.map((c) => c.what), [
    '/api/watch/home?',
    '/api/watch/discover?type=movie&category=top_rated&page=1',
    '/api/watch/search?type=tv&q=the+office+%26+co&page=2',
    '/api/watch/details?type=tv&id=1399',
    '/api/watch/season?id=1399&season=1',
  ]);
});

test('pages keep only valid titles and give every image a cover-route address', async () => {
  const reply = {
    page: 2,
    totalPages: 1,
    results: [
      title(),
      title({ id: 'tt0133093' }),
      title({ id: 603 }),
      title({ type: 'person' }),
      title({ title: '  ' }),
      title({ id: '604', year: -5, rating: 0, posterUrl: 'data:image/png;base64,AAAA', overview: 7 }),
      null,
    ],
  };
  const { client } = setup(() => json(reply));
  const page = await client.watchDiscover('movie', 'popular');
  assert.equal(page.page, 2);
  assert.equal(page.totalPages, 2);
  assert.equal(page.totalResults, 2);
  assert.deepEqual(page.results[1], { id: '604', type: 'movie', title: 'The Matrix' });
  assert.equal(describeUrl(page.results[0].posterUrl), 'cover https://image.tmdb.org/t/p/w342/matrix.jpg');
});

test('replies of the wrong shape give empty pages and rows, or the details and season errors', async () => {
  for (const reply of [null, 'x', [1], { results: 'x', page: 'one' }]) {
    const { client } = setup(() => json(reply));
    assert.deepEqual(await client.watchSearch('movie', 'x'), { page: 1, totalPages: 1, totalResults: 0, results: [] });
  }
  const home = setup(() => json([{ id: 'trending_movies', type: 'movie', results: [title(), 'x'] }, { id: 'empty', type: 'tv', results: [] }, { type: 'tv' }]));
  assert.deepEqual((await home.client.watchHome()).map((row) => [row.id, row.results.length]), [['trending_movies', 1]]);
  const rows = [
    ['details without a title', () => setup(() => json({ id: '1' })).client.watchDetails('movie', '1'), 'WATCH_DETAILS_INVALID', 'title details are unavailable'],
    ['season without episodes', () => setup(() => json({ seriesId: '1', number: 1 })).client.watchSeason('1', 1), 'WATCH_SEASON_INVALID', 'season episodes are unavailable'],
    ['season number as text', () => setup(() => json({ ...season, number: '1' })).client.watchSeason('1', 1), 'WATCH_SEASON_INVALID', 'season episodes are unavailable'],
  ];
  for (const [name, call, code, message] of rows) {
    await assert.rejects(call(), { name: 'RequestError', code, message: `${message}... /ᐠ - ˕ -マ` }, name);
  }
});

test('details and season defaults', async () => {
  const { client } = setup(({ what }) => json(what.includes('season') ? season : details()));
  const d = await client.watchDetails('tv', '1399');
  assert.deepEqual(d.genres, ['Drama']);
  assert.deepEqual(d.seasons, [{ number: 0, name: 'specials', episodeCount: 3 }, { number: 1, name: 'Book One', episodeCount: 10, airDate: '2011-04-17' }]);
  const s = await client.watchSeason('1399', 1);
  assert.equal(s.name, 'season 1');
  assert.deepEqual(s.episodes, [{ number: 1, name: 'Pilot' }, { number: 2, name: 'episode 2' }]);
});

test('failed replies carry the status and code', async () => {
  const rows = [
    [json({ error: 'x', code: 'WATCH_TITLE_NOT_FOUND' }, 404), 'WATCH_TITLE_NOT_FOUND', 404],
    [json({}, 502), 'WATCH_METADATA_UNAVAILABLE', 502],
    [text('<html>', 200), 'WATCH_METADATA_UNAVAILABLE', 200],
  ];
  for (const [reply, code, status] of rows) {
    const { client } = setup(() => reply);
    await assert.rejects(client.watchDetails('movie', '1'),
      { name: 'RequestError', code, status, message: 'movie and show metadata is unavailable... /ᐠ - ˕ -マ' });
  }
});

test('no reply within 30 s rejects with the time-out and aborts the request', async () => {
  const { client, fetch, time } = setup(() => new Promise(() => {}));
  const pending = client.watchDetails('movie', '1');
  pending.catch(() => {});
  await settle();
  await time.advance(29999);
  assert.equal(fetch.calls[0].aborted(), false);
  await time.advance(1);
  await assert.rejects(pending, { code: 'WATCH_METADATA_TIMEOUT', message: 'movie and show metadata timed out... /ᐠ - ˕ -マ' });
  assert.equal(fetch.calls[0].aborted(), true);
  assert.equal(time.pending(), 0);
});

test('two callers share one request; one leaving keeps it, both leaving aborts it', async () => {
  const reply = later();
  const { client, fetch } = setup(() => reply.promise);
  const a = new AbortController();
  const b = new AbortController();
  const first = client.watchDetails('tv', '1399', a.signal);
  const second = client.watchDetails('tv', '1399', b.signal);
  await settle();
  assert.equal(fetch.calls.length, 1);
  a.abort(new Error('left'));
  await assert.rejects(first, { message: 'left' });
  reply.resolve(json(details()));
  assert.equal((await second).title, 'Show');

  const { client: other, fetch: otherFetch } = setup(() => new Promise(() => {}));
  const c = new AbortController();
  const d = new AbortController();
  const p1 = other.watchSeason('1', 1, c.signal);
  const p2 = other.watchSeason('1', 1, d.signal);
  await settle();
  c.abort();
  d.abort();
  await assert.rejects(p1, { name: 'AbortError' });
  await assert.rejects(p2, { name: 'AbortError' });
  assert.equal(otherFetch.calls[0].aborted(), true);
  const aborted = new AbortController();
  aborted.abort();
  await assert.rejects(other.watchSeason('1', 1, aborted.signal), { name: 'AbortError' });
  assert.equal(otherFetch.calls.length, 1);
});

test('searches are cached in memory only; details come back from session storage and are checked again', async () => {
  const sessionStorage = new MemoryStorage();
  const first = setup(({ what }) => json(what.includes('search') ? { results: [title()] } : details()), { sessionStorage });
  await first.client.watchSearch('movie', 'matrix');
  await first.client.watchDetails('tv', '1399');
  await first.client.watchSearch('movie', 'matrix');
  assert.equal(first.fetch.calls.length, 2);
  assert.deepEqual([...sessionStorage.items.keys()], ['nalvo-watch-metadata-details?type=tv&id=1399']);

  // A reload: a new client on the same session storage.
  const second = setup(() => json({ results: [] }), { sessionStorage, time: first.time });
  assert.equal((await second.client.watchDetails('tv', '1399')).title, 'Show');
  await second.client.watchSearch('movie', 'matrix');
  assert.deepEqual(second.fetch.calls.map((c) => c.what), ['/api/watch/search?type=movie&q=matrix&page=1']);

  const key = 'nalvo-watch-metadata-details?type=tv&id=1399';
  const now = first.time.now();
  const rows = [
    ['stored reply that no longer validates', JSON.stringify({ expiresAt: now + 1000, value: { id: 'x' } })],
    ['garbage', 'not json'],
    ['expired', JSON.stringify({ expiresAt: now - 1, value: details() })],
    ['a clock that went back', JSON.stringify({ expiresAt: now + 86400000, value: details() })],
  ];
  for (const [name, stored] of rows) {
    const storage = new MemoryStorage();
    storage.setItem(key, stored);
    const third = setup(() => json(details({ title: 'Fresh' })), { sessionStorage: storage, time: first.time });
    assert.equal((await third.client.watchDetails('tv', '1399')).title, 'Fresh', name);
    assert.equal(JSON.parse(storage.getItem(key)).value.title, 'Fresh', name);
  }
});

test('the memory cache keeps the 128 most recently written keys for ten minutes', async () => {
  const { client, fetch, time } = setup(() => json({ results: [] }));
  for (let i = 0; i < 129; i++) await client.watchSearch('movie', `q${i}`);
  await client.watchSearch('movie', 'q128');
  assert.equal(fetch.calls.length, 129);
  await client.watchSearch('movie', 'q0');
  assert.equal(fetch.calls.length, 130, 'the oldest key left');
  time.jump(600001);
  await client.watchSearch('movie', 'q128');
  assert.equal(fetch.calls.length, 131, 'expired');
});

test('the client works with storage disabled', async () => {
  const { client, fetch } = setup(() => json(details()), { sessionStorage: new BrokenStorage() });
  await client.watchDetails('tv', '1');
  await client.watchDetails('tv', '1');
  assert.equal(fetch.calls.length, 1);
});

test('the next season is the smallest later one with episodes', () => {
  const seasons = [{ number: 0 }, { number: 1 }, { number: 3 }, { number: 2, episodeCount: 0 }, { number: 4, episodeCount: 8 }];
  assert.equal(nextSeasonNumber(seasons, 1), 3);
  assert.equal(nextSeasonNumber(seasons, 3), 4);
  assert.equal(nextSeasonNumber(seasons, 4), null);
  assert.equal(nextSeasonNumber(seasons, 0), null);
  assert.equal(nextSeasonNumber('x', 1), null);
});
