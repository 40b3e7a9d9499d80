import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createAnimeClient } from '../../src/clients/anime.js';
import { identityCacheKey } from '../../src/clients/animeClient.js';
import {
  BrokenStorage, fakeEnv, fakeFetch, json, later, settle, text,
} from '../support/fakes.js';

const ANIKOTO = 'https://api.fake-anikoto.net/v1/';

function setup(handler, options = {}) {
  const fetch = fakeFetch(handler);
  const fake = fakeEnv({ ...options, fetch: fetch.fetch });
  const client = createAnimeClient(fake.env);
  client.configureAnimeEndpoints({ anikoto: ANIKOTO });
  return { ...fake, fetch, client };
}

const anilistReply = (...media) => json({ data: { Page: { media } } });
const media = (id, over = {}) => ({
  id,
  title: { english: `Title ${id}` },
  coverImage: { large: `https://img.anili.st/${id}.jpg` },
  format: 'TV',
  seasonYear: 2020,
  ...over,
});

test('two identity requests with the same ids and title in other letter case make one POST', async () => {
  const reply = later();
  const { client, fetch } = setup(() => reply.promise);
  const a = client.resolveAnimeIdentity({ ids: { mal: 52991 }, title: 'Frieren', year: 2023 });
  const b = client.resolveAnimeIdentity({ ids: { mal: '52991' }, title: ' FRIEREN ', year: 2023 });
  await settle();
  assert.equal(fetch.calls.length, 1);
  assert.deepEqual(JSON.parse(fetch.calls[0].body), { ids: { mal: '52991' }, title: 'Frieren', year: 2023 });
  reply.resolve(json({ ids: { anilist: '+154587', mal: '52991' }, titles: 'x', episodes: 28 }));
  const [first, second] = await Promise.all([a, b]);
  assert.deepEqual(first, { ids: { anilist: '154587', mal: '52991' }, titles: [], episodes: 28 });
  assert.strictEqual(first, second);
  await client.resolveAnimeIdentity({ ids: { mal: '52991' }, title: 'frieren', year: 2023 });
  assert.equal(fetch.calls.length, 1, 'cached for a day');
});

test('identity replies that are not a usable object give null and are not cached', async () => {
  const rows = [
    ['404', json({ error: 'anime identity could not be resolved' }, 404)],
    ['not JSON', text('<html>gateway</html>')],
    ['a list', json([1, 2])],
    ['null', json(null)],
  ];
  for (const [name, reply] of rows) {
    const { client, fetch } = setup(() => reply);
    assert.equal(await client.resolveAnimeIdentity({ ids: { anilist: 1 } }), null, name);
    assert.equal(await client.resolveAnimeIdentity({ ids: { anilist: 1 } }), null, name);
    assert.equal(fetch.calls.length, 2, `${name}: asked again`);
  }
  const { client } = setup(() => { throw new TypeError('network down'); });
  assert.equal(await client.resolveAnimeIdentity({ ids: { anilist: 1 } }), null);
});

test('an aborted identity request rejects; a caller sharing it still gets the answer', async () => {
  const reply = later();
  const { client, fetch } = setup(() => reply.promise);
  const leaving = new AbortController();
  const a = client.resolveAnimeIdentity({ ids: { anilist: 1 } }, leaving.signal);
  const b = client.resolveAnimeIdentity({ ids: { anilist: 1 } });
  await settle();
  leaving.abort();
  await assert.rejects(a, { name: 'AbortError' });
  reply.resolve(json({ ids: { anilist: 1 } }));
  assert.deepEqual((await b).ids, { anilist: '1' });
  assert.equal(fetch.calls[0].aborted(), false);

  const alone = new AbortController();
  const pending = later();
  const solo = setup(() => pending.promise);
  const c = solo.client.resolveAnimeIdentity({ ids: { anilist: 2 } }, alone.signal);
  await settle();
  alone.abort();
  await assert.rejects(c, { name: 'AbortError' });
  assert.equal(solo.fetch.calls[0].aborted(), true, 'the last caller leaving aborts the request');
});

test('identity cache keys fold anilistId and malId in and sort the ids', () => {
  assert.equal(identityCacheKey({ ids: { mal: '5' }, anilistId: 3, title: ' A ', year: 2001, format: 'TV' }),
    '{"ids":[["anilist","3"],["mal","5"]],"title":"a","year":2001,"season":"","format":"TV"}');
  assert.equal(identityCacheKey(), '{"ids":[],"title":"","year":0,"season":"","format":""}');
  assert.equal(identityCacheKey({ title: 7, year: 'x' }), '{"ids":[],"title":"","year":0,"season":"","format":""}');
});

test('AniList lists: records without a cover are never listed; adult ones only when enabled', async () => {
  const reply = () => anilistReply(media(1), media(2, { coverImage: {} }), media(3, { isAdult: true }));
  const safe = setup(reply);
  assert.deepEqual((await safe.client.queryAnilist('q', {})).map((e) => e.id), [1]);
  assert.equal(safe.fetch.calls[0].what, 'proxy https://graphql.anilist.co/');
  assert.equal(safe.fetch.calls[0].method, 'POST');
  const adult = setup(reply);
  adult.localStorage.setItem('animeAdultContent', 'true');
  assert.deepEqual((await adult.client.queryAnilist('q', {})).map((e) => e.id), [1, 3]);
});

test('catalogue requests that fail throw the catalogue error with the status', async () => {
  const rows = [
    ['500', json({}, 500), 500],
    ['not JSON', text('<!doctype html>'), 200],
    ['404', text('', 404), 404],
  ];
  for (const [name, reply, status] of rows) {
    const { client } = setup(() => reply);
    for (const call of [() => client.queryAnilist('q', {}), () => client.searchKitsu('frieren')]) {
      await assert.rejects(call, (error) => {
        assert.equal(error.name, 'RequestError', name);
        assert.equal(error.code, 'ANIME_CATALOG_UNAVAILABLE', name);
        assert.equal(error.status, status, name);
        assert.equal(error.message, 'anime catalog request failed... /ᐠ - ˕ -マ', name);
        return true;
      });
    }
  }
});

test('Kitsu search asks for the text with mappings', async () => {
  const { client, fetch } = setup(() => json({ data: [] }));
  await client.searchKitsu('fate/zero & more');
  assert.equal(fetch.calls[0].what,
    'proxy https://kitsu.app/api/edge/anime?filter[text]=fate%2Fzero%20%26%20more&page[limit]=20&include=mappings');
});

test('anikoto episodes are cached for ten minutes; failures are not cached', async () => {
  let status = 500;
  const { client, fetch, time } = setup(() => (status === 200
    ? json({ data: { episodes: [{ number: 2 }, { number: 1 }] } }) : text('', status)));
  await assert.rejects(client.fetchAnikotoEpisodes({ anikoto: '77' }),
    { code: 'ANIME_EPISODES_UNAVAILABLE', status: 500, message: 'anime episode request failed... /ᐠ - ˕ -マ' });
  status = 200;
  assert.deepEqual((await client.fetchAnikotoEpisodes({ anikoto: '77' })).map((e) => e.number), [1, 2]);
  await client.fetchAnikotoEpisodes({ anikoto: ' 77 ' });
  assert.equal(fetch.calls.length, 2);
  assert.equal(fetch.calls[1].what, `proxy ${ANIKOTO}series/77`);
  time.jump(600001);
  await client.fetchAnikotoEpisodes({ anikoto: '77' });
  assert.equal(fetch.calls.length, 3);
  assert.deepEqual(await client.fetchAnikotoEpisodes({ mal: '5' }), []);
});

test('anikoto is off until its address is configured', async () => {
  const { client, fetch } = setup(() => json({}));
  client.configureAnimeEndpoints({ anikoto: null });
  await assert.rejects(client.fetchAnikotoEpisodes({ anikoto: '77' }), { code: 'ANIME_EPISODES_UNAVAILABLE' });
  assert.equal(fetch.calls.length, 0);
});

test('the addresses the local server names replace the defaults; configured ones win over it', async () => {
  const told = {
    anilist: 'https://graphql.fake-anilist.net/', kitsu: null, anikoto: ANIKOTO, extra: 'https://ignored.net/',
  };
  const rows = [
    ['told', () => Promise.resolve(told), {}, `proxy ${told.anilist}`, `proxy ${ANIKOTO}series/77`, 'off'],
    ['told late', () => new Promise((resolve) => setTimeout(() => resolve(told), 5)), {}, `proxy ${told.anilist}`,
      `proxy ${ANIKOTO}series/77`, 'off'],
    ['configured wins', () => Promise.resolve(told), { anilist: 'https://graphql.other.net/', kitsu: 'https://kitsu.other.net/' },
      'proxy https://graphql.other.net/', `proxy ${ANIKOTO}series/77`,
      'proxy https://kitsu.other.net/anime?filter[text]=x&page[limit]=20&include=mappings'],
    ['server failed', () => Promise.reject(new Error('offline')), {}, 'proxy https://graphql.anilist.co/', 'off',
      'proxy https://kitsu.app/api/edge/anime?filter[text]=x&page[limit]=20&include=mappings'],
    ['not an object', () => Promise.resolve(['x']), {}, 'proxy https://graphql.anilist.co/', 'off',
      'proxy https://kitsu.app/api/edge/anime?filter[text]=x&page[limit]=20&include=mappings'],
  ];
  for (const [name, answer, configured, anilist, anikoto, kitsu] of rows) {
    const fetch = fakeFetch(() => json({ data: { Page: { media: [] }, episodes: [] } }));
    const client = createAnimeClient({ ...fakeEnv({ fetch: fetch.fetch }).env, pageEndpoints: answer() });
    client.configureAnimeEndpoints(configured);
    await client.queryAnilist('{ x }', {});
    assert.equal(fetch.calls.at(-1).what, anilist, name);
    const episodes = client.fetchAnikotoEpisodes({ anikoto: '77' });
    if (anikoto === 'off') await assert.rejects(episodes, { code: 'ANIME_EPISODES_UNAVAILABLE' }, name);
    else assert.equal((await episodes, fetch.calls.at(-1).what), anikoto, name);
    const search = client.searchKitsu('x');
    if (kitsu === 'off') await assert.rejects(search, { code: 'ANIME_CATALOG_UNAVAILABLE' }, name);
    else assert.equal((await search.catch(() => null), fetch.calls.at(-1).what), kitsu, name);
  }
});

test('episode count with a MyAnimeList id asks only the count route', async () => {
  const rows = [
    ['count', json({ count: 24 }), 24],
    ['failure', json({ error: 'x' }, 502), 0],
    ['not JSON', text('oops'), 0],
    ['count as text', json({ count: '24' }), 0],
  ];
  for (const [name, reply, expected] of rows) {
    const { client, fetch } = setup(() => reply);
    assert.equal(await client.getAnimeEpisodeCount({ mal: '52991', anikoto: '77', kitsu: '9' }), expected, name);
    assert.deepEqual(fetch.calls.map((c) => c.what), ['/api/anime/episodes/52991?count_only=true'], name);
  }
});

test('an episode count that does not come within 20 s is 0', async () => {
  const { client, fetch, time } = setup(() => new Promise(() => {}));
  const count = client.getAnimeEpisodeCount(52991);
  await settle();
  await time.advance(20000);
  assert.equal(await count, 0);
  assert.equal(fetch.calls[0].aborted(), true);
});

test('without MyAnimeList id: anikoto, then Kitsu, then the identity count', async () => {
  const rows = [
    ['anikoto largest number', { anikoto: json({ data: { episodes: [{ number: 0 }, { number: 12 }] } }) }, 12, 1],
    ['anikoto episode 0 only', { anikoto: json({ data: { episodes: [{ number: 0 }] } }) }, 1, 1],
    ['anikoto fails, Kitsu counts', { anikoto: text('', 500), kitsu: json({ data: { attributes: { episodeCount: 26 } } }) }, 26, 2],
    ['identity carries the count', { kitsu: text('', 404), identity: json({ ids: {}, episodes: 13 }) }, 13, 3],
    ['nothing knows', { kitsu: json({}), identity: json({ ids: {}, episodes: null }) }, 0, 3],
  ];
  for (const [name, replies, expected, calls] of rows) {
    const { client, fetch } = setup(({ what }) => {
      if (what.includes('anikoto')) return replies.anikoto ?? json({ data: { episodes: [] } });
      if (what.includes('kitsu')) return replies.kitsu ?? json({});
      return replies.identity ?? json({}, 404);
    });
    assert.equal(await client.getAnimeEpisodeCount({ anikoto: '77', kitsu: '9' }), expected, name);
    assert.equal(fetch.calls.length, calls, name);
  }
});

test('episode counts are kept in session storage; garbage, stale or future-dated entries are ignored', async () => {
  const { client, fetch, sessionStorage, time } = setup(() => json({ count: 24 }));
  assert.equal(await client.getAnimeEpisodeCount(5), 24);
  const [key] = [...sessionStorage.items.keys()];
  assert.match(key, /^nalvo-anime-episode-count-http:\/\/127\.0\.0\.1:4455-.*tvNav-abcdefgh\.js-identity:\[\["mal","5"\]\]$/);
  assert.deepEqual(JSON.parse(sessionStorage.getItem(key)), { count: 24, expiresAt: time.now() + 600000 });

  const rows = [
    ['fresh stored entry', JSON.stringify({ count: 7, expiresAt: time.now() + 1000 }), 7, 0],
    ['garbage', '{not json', 24, 1],
    ['another shape', JSON.stringify([7]), 24, 1],
    ['zero count', JSON.stringify({ count: 0, expiresAt: time.now() + 1000 }), 24, 1],
    ['expired', JSON.stringify({ count: 7, expiresAt: time.now() - 1 }), 24, 1],
    ['from a clock set a year ahead', JSON.stringify({ count: 7, expiresAt: time.now() + 3e10 }), 24, 1],
  ];
  for (const [name, stored, expected, asked] of rows) {
    const fresh = setup(() => json({ count: 24 }), { time });
    fresh.sessionStorage.setItem(key, stored);
    assert.equal(await fresh.client.getAnimeEpisodeCount({ mal: 5 }), expected, name);
    assert.equal(fresh.fetch.calls.length, asked, name);
  }
  assert.equal(fetch.calls.length, 1);
});

test('episode counts work with storage disabled', async () => {
  const { client, fetch } = setup(() => json({ count: 3 }), { sessionStorage: new BrokenStorage(), localStorage: new BrokenStorage() });
  assert.equal(await client.getAnimeEpisodeCount(5), 3);
  assert.equal(await client.getAnimeEpisodeCount(5), 3);
  assert.equal(fetch.calls.length, 1, 'memory still caches');
});
