import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createStreamInfoRequests } from '../../src/player/streamInfoRequests.js';

// A fetch whose replies the test hands out, one request at a time.
function scriptedFetch() {
  const asked = [];
  const fetchInfo = (query, signal) => new Promise((resolve, reject) => {
    asked.push({ query, signal, resolve, reject });
    signal.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')), { once: true });
  });
  return { asked, fetchInfo };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function recorder() {
  const seen = [];
  return {
    seen,
    handlers: {
      begin: () => seen.push('begin'),
      ready: (reply) => seen.push(`ready ${reply.name}`),
      failed: (error) => seen.push(`failed ${error.message}`),
      settled: () => seen.push('settled'),
    },
  };
}

test('a newer load wins: the older request is aborted and its late reply never used', async () => {
  const { asked, fetchInfo } = scriptedFetch();
  const requests = createStreamInfoRequests({ fetchInfo });
  const { seen, handlers } = recorder();
  requests.load('a', new URLSearchParams('episode=1'), handlers);
  requests.load('b', new URLSearchParams('episode=2'), handlers);
  assert.equal(asked[0].signal.aborted, true);
  asked[0].resolve({ name: 'late' });
  asked[1].resolve({ name: 'episode 2' });
  await settle();
  assert.deepEqual(seen, ['begin', 'begin', 'ready episode 2', 'settled']);
  assert.equal(asked[1].query, 'episode=2');
});

test('the same key is asked once; a missing query ends the request without asking', async () => {
  const { asked, fetchInfo } = scriptedFetch();
  const requests = createStreamInfoRequests({ fetchInfo });
  const { seen, handlers } = recorder();
  assert.equal(requests.load('a', new URLSearchParams('episode=1'), handlers), true);
  assert.equal(requests.load('a', new URLSearchParams('episode=1'), handlers), false);
  assert.equal(requests.load(null, null, handlers), true);
  asked[0].reject(new Error('too late'));
  await settle();
  assert.deepEqual([asked.length, asked[0].signal.aborted, seen], [1, true, ['begin']]);
});

test('a failure is reported, an abort is not', async () => {
  const { asked, fetchInfo } = scriptedFetch();
  const requests = createStreamInfoRequests({ fetchInfo });
  const { seen, handlers } = recorder();
  requests.load('a', new URLSearchParams('episode=1'), handlers);
  asked[0].reject(new Error('503'));
  await settle();
  requests.load('b', new URLSearchParams('episode=2'), handlers);
  requests.destroy();
  await settle();
  assert.deepEqual(seen, ['begin', 'failed 503', 'settled', 'begin']);
});

test("a probe's reply is kept for the load of its query, once", async () => {
  const { asked, fetchInfo } = scriptedFetch();
  const requests = createStreamInfoRequests({ fetchInfo });
  const { seen, handlers } = recorder();
  const query = new URLSearchParams('episode=1&language=dub');
  requests.keep(query, { name: 'probed' });
  requests.load('dub', query, handlers);
  await settle();
  requests.keep(query, { name: 'probed' });
  requests.load('sub', new URLSearchParams('episode=1&language=sub'), handlers);
  requests.load('dub again', query, handlers);
  assert.equal(asked.length, 2, 'another query between spends the kept reply');
  assert.deepEqual(seen.slice(0, 3), ['begin', 'ready probed', 'settled']);
});

test('only the newest probe answers, and only while it is still wanted', async () => {
  const { asked, fetchInfo } = scriptedFetch();
  const requests = createStreamInfoRequests({ fetchInfo });
  const seen = [];
  const probeHandlers = (name) => ({
    success: (reply) => seen.push(`${name} ${reply.name}`),
    failure: (error) => seen.push(`${name} failed ${error.message}`),
    settled: () => seen.push(`${name} settled`),
  });
  let wanted = true;
  requests.probe(new URLSearchParams('language=dub'), () => wanted, probeHandlers('first'));
  requests.probe(new URLSearchParams('provider=luna'), () => wanted, probeHandlers('second'));
  asked[0].resolve({ name: 'stale' });
  asked[1].resolve({ name: 'luna' });
  await settle();
  wanted = false;
  requests.probe(new URLSearchParams('provider=nova'), () => wanted, probeHandlers('third'));
  asked[2].resolve({ name: 'nova' });
  await settle();
  assert.deepEqual(seen, ['second luna', 'second settled', 'third settled']);
});

test('whether 4k exists is asked once per source', async () => {
  const { asked, fetchInfo } = scriptedFetch();
  const requests = createStreamInfoRequests({ fetchInfo });
  const found = [];
  const url = 'http://127.0.0.1:4455/stream/anikoto?episode=1&language=sub';
  requests.discover4k(url, (source) => found.push(source));
  requests.discover4k(url, (source) => found.push(source));
  assert.equal(asked.length, 1);
  assert.equal(new URLSearchParams(asked[0].query).get('discover_quality'), '2160p');
  asked[0].resolve({ available_4k: true });
  await settle();
  requests.discover4k(`${url}&provider=luna`, (source) => found.push(source));
  asked[1].resolve({ available_4k: false });
  await settle();
  assert.deepEqual(found, [url]);
});
