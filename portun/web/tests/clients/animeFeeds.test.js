import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createAnimeClient } from '../../src/clients/anime.js';
import {
  BrokenStorage, fakeEnv, fakeFetch, json, later, settle,
} from '../support/fakes.js';

function setup(handler, options = {}) {
  const fetch = fakeFetch(handler);
  const fake = fakeEnv({ ...options, fetch: fetch.fetch });
  return { ...fake, fetch, client: createAnimeClient(fake.env) };
}

const media = (id, title = `Title ${id}`) => ({
  id, title: { english: title }, coverImage: { large: `https://img.anili.st/${id}.jpg` }, format: 'TV', seasonYear: 2020,
});
const anilist = (...items) => json({ data: { Page: { media: items } } });
const kitsu = (...items) => json({
  data: items.map(([id, title]) => ({
    id: String(id), attributes: { titles: { en: title }, subtype: 'TV', startDate: '2020-01-01', posterImage: { large: `https://media.kitsu.app/${id}.jpg` } },
  })),
});
const FEED_KEY = /^nalvo-anime-feed-entries-http:\/\/127\.0\.0\.1:4455-.*-trending-anilist-safe$/;

test('the trending feed loads once, tells its subscriber, and leaves a snapshot', async () => {
  const { client, fetch, localStorage, time } = setup(() => anilist(media(1), media(2)));
  const updates = [];
  const list = await client.loadAnimeFeed('trending', (l) => updates.push(l.length));
  assert.deepEqual(list.map((e) => e.id), [1, 2]);
  assert.deepEqual(updates, [2]);
  const body = JSON.parse(fetch.calls[0].body);
  assert.match(body.query, /Page\(page: \$page, perPage: 50\)/);
  assert.match(body.query, /media\(sort: TRENDING_DESC, type: ANIME\)/);
  assert.deepEqual(body.variables, { page: 1 });
  const [key] = [...localStorage.items.keys()];
  assert.match(key, FEED_KEY);
  const stored = JSON.parse(localStorage.getItem(key));
  assert.equal(stored.expiresAt, time.now() + 1800000);
  assert.equal(stored.anime.length, 2);
});

test('a fresh snapshot is shown without asking; anything else stored is removed and the feed loads', async () => {
  const first = setup(() => anilist(media(1)));
  await first.client.loadAnimeFeed('trending');
  const [key] = [...first.localStorage.items.keys()];
  const good = first.localStorage.getItem(key);
  const now = first.time.now();
  const rows = [
    ['fresh snapshot', good, 0],
    ['garbage', '][', 1],
    ['another version\'s shape', JSON.stringify({ entries: [{ title: 'x' }], at: now }), 1],
    ['empty list', JSON.stringify({ anime: [], expiresAt: now + 1000 }), 1],
    ['entries that are garbage', JSON.stringify({ anime: [1, 'x', null], expiresAt: now + 1000 }), 1],
    ['expired', JSON.stringify({ ...JSON.parse(good), expiresAt: now - 1 }), 1],
    ['written by a clock a day ahead', JSON.stringify({ ...JSON.parse(good), expiresAt: now + 86400000 }), 1],
  ];
  for (const [name, stored, asked] of rows) {
    const next = setup(() => anilist(media(1)), { time: first.time });
    next.localStorage.setItem(key, stored);
    const updates = [];
    const list = await next.client.loadAnimeFeed('trending', (l) => updates.push(l));
    assert.equal(list.length, 1, name);
    assert.equal(updates.length, 1, name);
    assert.equal(next.fetch.calls.length, asked, name);
  }
});

test('snapshots of other builds are removed when a new one is written', async () => {
  const { client, localStorage } = setup(() => anilist(media(1)));
  localStorage.setItem('nalvo-anime-feed-entries-http://127.0.0.1:4455-http://127.0.0.1:4455/assets/tvNav-OLDBUILD.js-trending-anilist-safe', '{}');
  localStorage.setItem('nalvo-watch-progress', '[]');
  await client.loadAnimeFeed('trending');
  const keys = [...localStorage.items.keys()];
  assert.equal(keys.length, 2);
  assert.ok(keys.includes('nalvo-watch-progress'));
  assert.ok(keys.every((key) => !key.includes('OLDBUILD')));
});

test('a failed or empty feed throws the catalogue error and stores nothing', async () => {
  for (const reply of [json({}, 500), anilist(), json({ data: null })]) {
    const { client, localStorage } = setup(() => reply);
    await assert.rejects(client.loadAnimeFeed('trending'),
      { code: 'ANIME_CATALOG_UNAVAILABLE', message: 'failed to fetch anime data... /ᐠ - ˕ -マ' });
    assert.equal(localStorage.items.size, 0);
  }
});

test('without an AniList address the feed says which setting is missing and asks nothing', async () => {
  const fetch = fakeFetch(() => { throw new Error('nothing to ask'); });
  const client = createAnimeClient({ ...fakeEnv({ fetch: fetch.fetch }).env, pageEndpoints: { anilist: null } });
  await assert.rejects(client.loadAnimeFeed('trending'), {
    code: 'NOT_CONFIGURED',
    missing: ['NALVO_ENDPOINT_ANILIST_GRAPHQL'],
    message: 'AniList is not configured: set NALVO_ENDPOINT_ANILIST_GRAPHQL ("Getting something to play" in the README)... /ᐠ - ˕ -マ',
  });
  assert.equal(fetch.calls.length, 0);
});

test('concurrent feed callers share one load and each hears of the list', async () => {
  const reply = later();
  const { client, fetch } = setup(() => reply.promise);
  const heard = [];
  const a = client.loadAnimeFeed('trending', () => heard.push('a'));
  const b = client.loadAnimeFeed('trending', () => heard.push('b'));
  await settle();
  reply.resolve(anilist(media(1)));
  const [la, lb] = await Promise.all([a, b]);
  assert.strictEqual(la, lb);
  assert.deepEqual(heard.sort(), ['a', 'b']);
  assert.equal(fetch.calls.length, 1);
});

test('a subscriber that throws does not break the feed', async () => {
  const { client } = setup(() => anilist(media(1)));
  const list = await client.loadAnimeFeed('trending', () => { throw new Error('render failed'); });
  assert.equal(list.length, 1);
});

test('after a reset, a feed request in flight returns nothing and writes no snapshot', async () => {
  const reply = later();
  const { client, localStorage, fetch } = setup(() => reply.promise);
  localStorage.setItem('nalvo-anime-feed-entries-x', '{}');
  const feed = client.loadAnimeFeed('trending');
  await settle();
  client.resetAnimeCaches();
  assert.equal(localStorage.items.size, 0, 'stored feeds are removed');
  reply.resolve(anilist(media(1)));
  assert.deepEqual(await feed, []);
  assert.equal(localStorage.items.size, 0);
  await client.loadAnimeFeed('trending');
  assert.equal(fetch.calls.length, 2, 'the cached list was forgotten too');
});

test('the feed works with storage disabled', async () => {
  const { client } = setup(() => anilist(media(1)), { localStorage: new BrokenStorage(), sessionStorage: new BrokenStorage() });
  assert.equal((await client.loadAnimeFeed('trending')).length, 1);
  client.resetAnimeCaches();
});

test('a search merges AniList and Kitsu answers as they come and keeps only matches', async () => {
  const anilistReply = later();
  const kitsuReply = later();
  const { client, sessionStorage, time } = setup(({ what }) => (what.includes('anilist') ? anilistReply.promise : kitsuReply.promise));
  const updates = [];
  const search = client.searchAnime('  Frieren ', undefined, (list) => updates.push(list.map((e) => e.title)));
  await settle();
  kitsuReply.resolve(kitsu([9, 'Frieren'], [10, 'Bocchi']));
  await settle();
  assert.deepEqual(updates, [['Frieren']]);
  anilistReply.resolve(anilist(media(1, 'Frieren Beyond')));
  const list = await search;
  assert.deepEqual(list.map((e) => e.title), ['Frieren', 'Frieren Beyond']);
  assert.equal(updates.length, 2);
  const [key] = [...sessionStorage.items.keys()];
  assert.match(key, /^nalvo-anime-search-entries-.*-safe-frieren$/);
  assert.equal(JSON.parse(sessionStorage.getItem(key)).expiresAt, time.now() + 600000);
});

test('the AniList search sends its text as a variable', async () => {
  const { client, fetch } = setup(({ what }) => (what.includes('anilist') ? anilist() : kitsu()));
  await client.searchAnime('a" } injection {');
  const body = JSON.parse(fetch.calls.find((c) => c.what.includes('anilist')).body);
  assert.deepEqual(body.variables, { search: 'a" } injection {' });
  assert.match(body.query, /Page\(page: 1, perPage: 25\) \{ media\(search: \$search, type: ANIME\)/);
});

test('a stored search result is used; one failing source does not fail the search', async () => {
  const { client, fetch } = setup(({ what }) => (what.includes('anilist') ? json({}, 500) : kitsu([9, 'Frieren'])));
  assert.equal((await client.searchAnime('frieren')).length, 1);
  assert.equal(fetch.calls.length, 2);
  assert.equal((await client.searchAnime('FRIEREN')).length, 1);
  assert.equal(fetch.calls.length, 2, 'the stored result answered');
  assert.deepEqual(await client.searchAnime('   '), []);
});

test('a search typed again joins the running one; when both leave, the outside requests are aborted', async () => {
  const { client, fetch } = setup(() => new Promise(() => {}));
  const first = new AbortController();
  const second = new AbortController();
  const a = client.searchAnime('frieren', first.signal);
  await settle();
  const b = client.searchAnime('frieren', second.signal);
  await settle();
  assert.equal(fetch.calls.length, 2, 'one AniList and one Kitsu request');
  first.abort();
  await assert.rejects(a, { name: 'AbortError', message: 'anime request aborted... /ᐠ - ˕ -マ' });
  assert.ok(fetch.calls.every((c) => !c.aborted()), 'the other caller still waits');
  second.abort();
  await assert.rejects(b, { name: 'AbortError' });
  assert.ok(fetch.calls.every((c) => c.aborted()));
  const third = client.searchAnime('frieren');
  await settle();
  assert.equal(fetch.calls.length, 4, 'a later search starts afresh');
  client.resetAnimeCaches();
  await assert.rejects(third, { name: 'AbortError' });
});

test('an aborted signal throws at once', async () => {
  const { client, fetch } = setup(() => json({}));
  const controller = new AbortController();
  controller.abort();
  await assert.rejects(client.searchAnime('x', controller.signal), { name: 'AbortError' });
  assert.equal(fetch.calls.length, 0);
});
