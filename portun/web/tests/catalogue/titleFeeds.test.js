import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadTitleFeed, loadTitleFeeds } from '../../src/catalogue/titleFeeds.js';
import { createWatchClient } from '../../src/clients/watchClient.js';
import { fakeEnv, fakeFetch, json, later, settle } from '../support/fakes.js';

const title = (type, id) => ({ id: String(id), type, title: `${type} ${id}` });
const page = (...results) => json({ page: 1, totalPages: 1, totalResults: results.length, results });

function client(handler) {
  const fetch = fakeFetch(handler);
  const { env } = fakeEnv({ fetch: fetch.fetch });
  return { client: createWatchClient(env), fetch };
}

test('a feed concatenates trending, home, popular and top rated without repeats, showing each arrival', async () => {
  const gates = { trending: later(), home: later(), popular: later(), top_rated: later() };
  const { client: watch, fetch } = client(async ({ what }) => {
    const url = new URL(what, 'http://x');
    if (url.pathname === '/api/watch/home') {
      await gates.home.promise;
      return json([{ id: 'r1', type: 'movie', results: [title('movie', 2), title('movie', 5)] }, { id: 'r2', type: 'tv', results: [title('tv', 9)] }]);
    }
    const category = url.searchParams.get('category');
    await gates[category].promise;
    return { trending: page(title('movie', 1), title('movie', 2)), popular: page(title('movie', 3)), top_rated: page(title('movie', 1), title('movie', 4)) }[category];
  });
  const updates = [];
  const done = loadTitleFeed(watch, 'movie', (list) => updates.push(list.map((t) => t.id).join(',')));
  gates.popular.resolve();
  await settle();
  gates.trending.resolve();
  await settle();
  gates.top_rated.resolve();
  gates.home.resolve();
  const list = await done;
  assert.deepEqual(list.map((t) => t.id), ['1', '2', '5', '3', '4']);
  assert.deepEqual(updates.slice(0, 2), ['3', '1,2,3']);
  assert.equal(fetch.calls.length, 4);
});

test('a type with nothing fails; the feeds fail only when both types do', async () => {
  const { client: watch, fetch } = client(({ what }) => {
    if (what.includes('type=movie')) return page(title('movie', 1));
    return what.startsWith('/api/watch/home') ? json([]) : { status: 500, body: '' };
  });
  await assert.rejects(loadTitleFeed(watch, 'tv'), { message: 'watch feed unavailable... /ᐠ - ˕ -マ' });
  const both = await loadTitleFeeds(watch);
  assert.deepEqual({ movie: both.movie.map((t) => t.id), tv: both.tv, failed: both.failed }, { movie: ['1'], tv: [], failed: false });
  assert.equal(fetch.count(/\/api\/watch\/home/), 1, 'home is shared by both types');
  const { client: down } = client(() => ({ status: 502, body: '' }));
  assert.equal((await loadTitleFeeds(down)).failed, true);
});

// A catalogue without an address is not an outage: the feeds carry the
// service's own text, which names the settings it needs.
test('a catalogue that is not configured fails the feeds with its own words', async () => {
  const words = 'the movie and show catalogue is not configured: set NALVO_ENDPOINT_CATALOGUE_API or NALVO_ENDPOINT_CATALOGUE_API_MIRROR ("Getting something to play" in the README)... /ᐠ - ˕ -マ';
  const { client: watch } = client(() => json({
    code: 'NOT_CONFIGURED', error: words, missing: ['NALVO_ENDPOINT_CATALOGUE_API', 'NALVO_ENDPOINT_CATALOGUE_API_MIRROR'],
  }, 503));
  await assert.rejects(loadTitleFeed(watch, 'movie'),
    { code: 'NOT_CONFIGURED', status: 503, message: words, missing: ['NALVO_ENDPOINT_CATALOGUE_API', 'NALVO_ENDPOINT_CATALOGUE_API_MIRROR'] });
  assert.deepEqual(await loadTitleFeeds(watch), { movie: [], tv: [], failed: true, notConfigured: words });

  // An outage keeps the ordinary failure.
  const { client: down } = client(() => json({ code: 'WATCH_METADATA_UNAVAILABLE', error: 'down' }, 502));
  await assert.rejects(loadTitleFeed(down, 'movie'), { code: 'WATCH_FEED_UNAVAILABLE' });
  assert.deepEqual(await loadTitleFeeds(down), { movie: [], tv: [], failed: true, notConfigured: '' });
});
