import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createImageCache } from '../../src/catalogue/imageCache.js';
import { later, settle } from '../support/fakes.js';

// Bitmaps are plain records; a decode gives exactly the asked size.
function harness({ limits = { records: 4, bytes: 10 * 10 * 4 * 3 }, fetchBlob, decode } = {}) {
  const fetched = [];
  const decoded = [];
  const closed = [];
  const changes = [];
  const cache = createImageCache({
    limits,
    fetchBlob: fetchBlob ?? (async (url, signal) => {
      fetched.push({ url, signal });
      return { url };
    }),
    decode: decode ?? (async (blob, width, height) => {
      decoded.push({ url: blob.url, width, height });
      const bitmap = { width, height, close: () => closed.push(blob.url) };
      return bitmap;
    }),
    now: () => 42,
    onChange: (record) => changes.push(record.url),
  });
  return { cache, fetched, decoded, closed, changes };
}

test('an image is fetched once, decoded at the asked size, and reported when ready', async () => {
  const { cache, fetched, decoded, changes } = harness();
  const record = cache.request('/a', 10, 10);
  assert.equal(record.pending, true);
  cache.request('/a', 10, 10);
  await settle();
  assert.equal(fetched.length, 1);
  assert.deepEqual(decoded, [{ url: '/a', width: 10, height: 10 }]);
  assert.deepEqual(changes, ['/a']);
  assert.equal(record.bitmap.width, 10);
  assert.equal(record.loadedAt, 42);
  assert.equal(cache.bytes, 400);
});

test('a bitmap under 90 % of the needed size in either dimension is decoded again from the stored bytes', async () => {
  const { cache, fetched, decoded, closed } = harness();
  cache.request('/a', 100, 150);
  await settle();
  cache.request('/a', 105, 160);
  await settle();
  assert.equal(decoded.length, 1, 'within 90 %');
  cache.request('/a', 100, 170);
  await settle();
  assert.equal(decoded.length, 2);
  assert.equal(fetched.length, 1);
  assert.deepEqual(closed, ['/a'], 'the smaller bitmap is let go');
});

test('a failed fetch or decode marks the record failed and is not retried', async () => {
  const { cache } = harness({
    fetchBlob: async (url) => {
      if (url === '/missing') throw new Error('cover request failed');
      return { url };
    },
    decode: async (blob) => {
      if (blob.url === '/broken') throw new Error('not an image');
      return { width: 1, height: 1 };
    },
  });
  const missing = cache.request('/missing', 1, 1);
  const broken = cache.request('/broken', 1, 1);
  await settle();
  assert.equal(missing.failed, true);
  assert.equal(broken.failed, true);
  assert.equal(cache.request('/missing', 1, 1), missing);
});

test('over the byte limit, bitmaps not needed go first, least recently used first', async () => {
  const { cache, closed } = harness({ limits: { records: 10, bytes: 1200 } });
  for (const url of ['/a', '/b', '/c', '/d']) cache.request(url, 10, 10);
  await settle();
  cache.request('/a', 10, 10); // used again: now the newest
  cache.trim(new Set(['/b']));
  assert.deepEqual(closed, ['/c']);
  assert.equal(cache.bytes, 1200);
  assert.equal(cache.peek('/c').bitmap, null);
  cache.request('/c', 10, 10);
  await settle();
  assert.equal(cache.peek('/c').bitmap.width, 10, 'a released bitmap is decoded again when needed');
});

test('over the count limit, records not needed are aborted and dropped, least recently used first', async () => {
  const pending = later();
  const signals = new Map();
  const { cache } = harness({
    limits: { records: 2, bytes: Infinity },
    fetchBlob: async (url, signal) => {
      signals.set(url, signal);
      await pending.promise;
      return { url };
    },
  });
  for (const url of ['/a', '/b', '/c', '/d']) cache.request(url, 1, 1);
  cache.trim(new Set(['/a']));
  assert.equal(cache.size, 2);
  assert.ok(cache.peek('/a'));
  assert.ok(cache.peek('/d'));
  assert.equal(signals.get('/b').aborted, true);
  assert.equal(signals.get('/c').aborted, true);
  assert.equal(signals.get('/d').aborted, false);
  pending.resolve();
  await settle();
  assert.equal(cache.peek('/b'), undefined, 'a dropped load does not come back');
});
