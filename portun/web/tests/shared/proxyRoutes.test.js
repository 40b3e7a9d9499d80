import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PROXY_KEY_SCRAMBLE } from '../../src/shared/proxyKey.js';
import { coverImageUrl, proxyApiUrl } from '../../src/shared/proxyRoutes.js';

const location = { origin: 'http://127.0.0.1:4455' };

// The target a route address names, decoded as the server decodes it.
function targetOf(address) {
  const key = /\/(?:!!|!cover!)\/([^/]*)\/$/.exec(address)[1];
  const bytes = Buffer.from(key.replaceAll('-', '+').replaceAll('_', '/'), 'base64');
  const scramble = Buffer.from(PROXY_KEY_SCRAMBLE);
  for (let i = 0; i < bytes.length; i++) bytes[i] ^= scramble[i % scramble.length];
  return decodeURIComponent(bytes.toString('utf8'));
}

test('a cover is always asked for over https, the only scheme the route fetches', () => {
  const cases = [
    ['https://s4.anilist.co/file/cover.jpg', 'https://s4.anilist.co/file/cover.jpg'],
    ['http://s4.anilist.co/file/cover.jpg', 'https://s4.anilist.co/file/cover.jpg'],
    ['HTTP://media.kitsu.app/p.png?x=http://y', 'https://media.kitsu.app/p.png?x=http://y'],
    ['http://image.tmdb.org:8443/t/p/w342/a.jpg', 'https://image.tmdb.org:8443/t/p/w342/a.jpg'],
    // The route reads the scheme in lower case only.
    ['Https://image.tmdb.org/a.jpg', 'https://image.tmdb.org/a.jpg'],
  ];
  for (const [outside, fetched] of cases) {
    const address = coverImageUrl(outside, location);
    assert.ok(address.startsWith('http://127.0.0.1:4455/!cover!/'), address);
    assert.equal(targetOf(address), fetched, outside);
  }
});

test('values that are no web address make no cover address', () => {
  for (const value of ['', '  ', '/poster.jpg', 'data:image/png;base64,AAAA', 'ftp://x.net/a.jpg', 42, null, undefined]) {
    assert.equal(coverImageUrl(value, location), undefined, String(value));
  }
});

test('an API address is passed as it is', () => {
  assert.equal(targetOf(proxyApiUrl('https://graphql.anilist.co/', location)), 'https://graphql.anilist.co/');
});
