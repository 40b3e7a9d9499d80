import assert from 'node:assert/strict';
import { test } from 'node:test';
import { listenEarly, startEarly } from '../../src/catalogue/earlyFeeds.js';
import { later } from '../support/fakes.js';

test('updates before the page listens are handed over in order, later ones as they come', async () => {
  const done = later();
  let send;
  const load = startEarly((onUpdate) => {
    send = onUpdate;
    onUpdate('movie', ['a']);
    return done.promise;
  });
  send('tv', ['b']);
  const seen = [];
  const result = listenEarly(load, (type, list) => seen.push(`${type}:${list.join()}`));
  send('movie', ['a', 'c']);
  done.resolve('final');
  assert.equal(await result, 'final');
  assert.deepEqual(seen, ['movie:a', 'tv:b', 'movie:a,c']);
});

test('a load that fails before anyone listens rejects for the listener, not as an unhandled rejection', async () => {
  const load = startEarly(() => Promise.reject(new Error('feed down')));
  await new Promise((resolve) => setTimeout(resolve, 0));
  await assert.rejects(listenEarly(load, () => {}), { message: 'feed down' });
});
