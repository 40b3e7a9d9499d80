import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import {
  PROXY_KEY_CACHE_LIMIT, PROXY_KEY_SCRAMBLE, ProxyKeyCache, encodeProxyKey, makeProxyKey,
} from '../../src/shared/proxyKey.js';

const fixture = JSON.parse(readFileSync(new URL('../../../../testing/fixtures/proxy-key-vectors.json', import.meta.url), 'utf8'));

// The inverse, as the server performs it.
function decode(key) {
  const bytes = Buffer.from(key.replaceAll('-', '+').replaceAll('_', '/'), 'base64');
  const scramble = Buffer.from(PROXY_KEY_SCRAMBLE);
  for (let i = 0; i < bytes.length; i++) bytes[i] ^= scramble[i % scramble.length];
  return decodeURIComponent(bytes.toString('utf8'));
}

test('the scramble is 8 ASCII bytes shared with the test vectors', () => {
  assert.equal(PROXY_KEY_SCRAMBLE, fixture.scramble);
  assert.equal(Buffer.byteLength(PROXY_KEY_SCRAMBLE), 8);
  assert.match(PROXY_KEY_SCRAMBLE, /^[\x20-\x7e]{8}$/);
});

test('keys match the independently made vectors and decode back to their URL', () => {
  for (const { url, key } of fixture.vectors) {
    assert.equal(makeProxyKey(url), key, url);
    assert.equal(new ProxyKeyCache().encode(url), key, url);
    assert.equal(decode(key), url, url);
  }
});

test('keys use only letters, digits, "-" and "_"', () => {
  const samples = ['https://a.example/?q=ÿ', '~~~~~~~~', '\u{10FFFF}'.repeat(5), ...fixture.vectors.map((v) => v.url)];
  for (const url of samples) assert.match(makeProxyKey(url), /^[A-Za-z0-9_-]*$/, url);
});

test('a lone surrogate is encoded as U+FFFD instead of throwing', () => {
  assert.equal(makeProxyKey('a\uD800b'), makeProxyKey('a\uFFFDb'));
  assert.equal(makeProxyKey('\uDC00'), makeProxyKey('\uFFFD'));
  assert.equal(decode(makeProxyKey('x\uD83D\uDE00')), 'x\u{1F600}');
});

test('the cache returns the same key and evicts the oldest inserted URL first', () => {
  const cache = new ProxyKeyCache();
  assert.equal(cache.limit, PROXY_KEY_CACHE_LIMIT);
  const urls = Array.from({ length: PROXY_KEY_CACHE_LIMIT }, (_, i) => `https://h.example/${i}`);
  for (const url of urls) cache.encode(url);
  assert.equal(cache.size, 2048);
  assert.equal(cache.encode(urls[0]), makeProxyKey(urls[0])); // a hit: not made younger
  cache.encode('https://h.example/2049th');
  assert.equal(cache.size, 2048);
  assert.equal(cache.has(urls[0]), false);
  assert.equal(cache.has(urls[1]), true);
  assert.equal(cache.has('https://h.example/2049th'), true);
});

test('encodeProxyKey is the shared cached encoder', () => {
  const url = fixture.vectors[0].url;
  assert.equal(encodeProxyKey(url), fixture.vectors[0].key);
  assert.equal(encodeProxyKey(url), encodeProxyKey(url));
});

test('over many rounds of eviction the cache holds exactly the last inserted URLs', () => {
  const cache = new ProxyKeyCache(3);
  const inserted = [];
  for (let i = 0; i < 11; i++) {
    const url = `https://h.example/${i}`;
    cache.encode(url);
    inserted.push(url);
    cache.encode(inserted.slice(-3)[0]); // a hit on the oldest does not keep it longer
    const kept = inserted.slice(-3);
    assert.deepEqual(inserted.filter((u) => cache.has(u)), kept, `after ${i + 1}`);
    assert.equal(cache.size, kept.length);
  }
});
