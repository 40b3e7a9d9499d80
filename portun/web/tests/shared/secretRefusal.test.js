// A page that meets the refusal of a Nalvo started again since it was opened:
// only that refusal counts, the page learns of it once, and in the app's
// window the shell is asked to reload it at most once in a while.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  createSecretWatch, isSecretRefusal, loadHeaders, RELOAD_AGAIN_AFTER_MS, RELOAD_ASKED_KEY, RESTARTED_EVENT,
  SECRET_REFUSAL_HEADER,
} from '../../src/shared/secretRefusal.js';

const headers = (entries) => new Headers(entries);
const refusal = () => headers({ [SECRET_REFUSAL_HEADER]: 'required', 'content-type': 'text/plain' });

// A window with or without the bridge's `ipc`, its events and its tab's store.
function page({ ipc = false, stored = {}, fetchReply = () => new Response('ok') } = {}) {
  const posted = [];
  const events = [];
  const store = new Map(Object.entries(stored));
  let clock = 1_000_000;
  const scope = {
    fetch: async (...args) => fetchReply(...args),
    dispatchEvent: (event) => events.push(event.type),
    ...(ipc ? { ipc: { postMessage: (message) => posted.push(message) } } : {}),
  };
  const watch = createSecretWatch({
    scope, now: () => clock, readStored: (key) => store.get(key) ?? null, writeStored: (key, value) => store.set(key, value),
  });
  return { scope, watch, posted, events, store, advance: (ms) => { clock += ms; }, now: () => clock };
}

test('only the launch secret\'s refusal is taken for a new launch', () => {
  const cases = [
    [refusal(), true],
    [headers({ [SECRET_REFUSAL_HEADER]: 'REQUIRED' }), false],
    [headers({ [SECRET_REFUSAL_HEADER]: 'required, required' }), false],
    [headers({ 'x-nalvo-secrets': 'required' }), false],
    [headers({ 'content-type': 'text/plain' }), false],
    [undefined, false],
    [null, false],
    [{ get: () => { throw new Error('unreadable'); } }, false],
  ];
  for (const [given, expected] of cases) assert.equal(isSecretRefusal(given), expected, JSON.stringify([...(given?.entries?.() ?? [])]));
});

test('a failed load\'s headers are read from its request or its reply', () => {
  const xhr = { getResponseHeader: (name) => (name === SECRET_REFUSAL_HEADER ? 'required' : null) };
  assert.equal(isSecretRefusal(loadHeaders(xhr)), true);
  assert.equal(isSecretRefusal(loadHeaders(new Response('', { status: 403, headers: refusal() }))), true);
  assert.equal(isSecretRefusal(loadHeaders(undefined)), false);
  assert.equal(isSecretRefusal(loadHeaders({ status: 403 })), false);
});

test('in a browser, every fetch is looked at and the page is told once', async () => {
  let reply = () => new Response('fine');
  const { scope, watch, posted, events } = page({ fetchReply: () => reply() });
  assert.equal(watch.watchFetch(), true);
  assert.equal(watch.watchFetch(), false, 'wrapped once only');
  await scope.fetch('/stream/metrics');
  await scope.fetch('/health', {});
  assert.deepEqual(events, []);
  assert.equal(watch.refused(), false);
  // Another refusal (another origin's request, a prefetch) is no new launch.
  reply = () => new Response('cross-origin request refused', { status: 403 });
  await scope.fetch('/api/anime/metrics');
  assert.equal(watch.refused(), false);
  reply = () => new Response('This address opens only from Nalvo\'s window', { status: 403, headers: refusal() });
  const response = await scope.fetch('/api/watch/home');
  assert.equal(response.status, 403, 'the caller still gets the reply');
  await scope.fetch('/stream/info');
  assert.equal(watch.refused(), true);
  assert.deepEqual(events, [RESTARTED_EVENT]);
  assert.deepEqual(posted, [], 'a browser has no shell to ask');
});

test('in the window, the shell is asked to reload once, and not again within its time', () => {
  const first = page({ ipc: true });
  assert.equal(first.watch.note(refusal()), true);
  assert.equal(first.watch.note(refusal()), true);
  assert.deepEqual(first.posted, ['reload']);
  assert.equal(first.store.get(RELOAD_ASKED_KEY), String(first.now()));

  // The page after that reload, still refused (the shell could not hand the
  // secret over): it says so and asks nothing, so nothing reloads in a loop.
  const stored = Object.fromEntries(first.store);
  const again = page({ ipc: true, stored });
  again.advance(RELOAD_AGAIN_AFTER_MS - 1);
  again.watch.note(refusal());
  assert.deepEqual(again.posted, []);
  assert.deepEqual(again.events, [RESTARTED_EVENT]);

  // Later (another restart under the same window), it asks again.
  const later = page({ ipc: true, stored });
  later.advance(RELOAD_AGAIN_AFTER_MS);
  later.watch.note(refusal());
  assert.deepEqual(later.posted, ['reload']);

  // A stored time that is no time, or one from the future (a clock set back), does not hold it back.
  for (const value of ['garbage', String(10_000_000)]) {
    const odd = page({ ipc: true, stored: { [RELOAD_ASKED_KEY]: value } });
    odd.watch.note(refusal());
    assert.deepEqual(odd.posted, ['reload'], value);
  }
});
