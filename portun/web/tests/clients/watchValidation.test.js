import assert from 'node:assert/strict';
import { test } from 'node:test';
import { validateDetails, validatePage, validateTitle } from '../../src/clients/watchValidation.js';
import { coverImageUrl } from '../../src/shared/proxyRoutes.js';

const ORIGIN = 'http://127.0.0.1:4455';
const POSTER = 'https://image.tmdb.org/t/p/w342/matrix.jpg';
const BACKDROP = 'https://image.tmdb.org/t/p/w780/matrix.jpg';
const location = { origin: ORIGIN, href: `${ORIGIN}/index.html` };
const cover = (url) => coverImageUrl(url, location);

// Runs `body` with a page location whose origin counts its reads: every cover
// address made reads it once.
async function withCountedLocation(body) {
  const reads = { count: 0 };
  const previous = Object.getOwnPropertyDescriptor(globalThis, 'location');
  Object.defineProperty(globalThis, 'location', {
    configurable: true,
    value: { get origin() { reads.count += 1; return ORIGIN; }, href: `${ORIGIN}/index.html` },
  });
  try {
    return await body(reads);
  } finally {
    if (previous) Object.defineProperty(globalThis, 'location', previous);
    else delete globalThis.location;
  }
}

const raw = (i, over = {}) => ({
  id: String(1000 + i), type: i % 2 ? 'tv' : 'movie', title: `Title ${i}`, year: 2001, rating: 7.5,
  posterUrl: `${POSTER}?n=${i}`, backdropUrl: `${BACKDROP}?n=${i}`, overview: 'Plot.', ...over,
});

test('a large page is checked without making any cover address; a record makes its own when read', async () => {
  await withCountedLocation(async (reads) => {
    const page = validatePage({ page: 1, results: Array.from({ length: 2000 }, (_, i) => raw(i)) });
    assert.equal(page.results.length, 2000);
    assert.equal(reads.count, 0);
    assert.equal(page.results[7].posterUrl, cover(`${POSTER}?n=7`));
    assert.equal(page.results[7].posterUrl, cover(`${POSTER}?n=7`));
    assert.ok(reads.count >= 1 && reads.count <= 2, `read ${reads.count} times`);
  });
});

test('a checked title reads, copies and serialises as the plain record it stands for', async () => {
  await withCountedLocation(async () => {
    const rows = [
      ['poster and backdrop', raw(1), {
        id: '1001', type: 'tv', title: 'Title 1', year: 2001, rating: 7.5,
        posterUrl: cover(`${POSTER}?n=1`), backdropUrl: cover(`${BACKDROP}?n=1`), overview: 'Plot.',
      }],
      ['no web address anywhere', raw(2, { posterUrl: 'data:image/png;base64,AAAA', backdropUrl: 7, posterSmallUrl: 'x' }), {
        id: '1002', type: 'movie', title: 'Title 2', year: 2001, rating: 7.5, overview: 'Plot.',
      }],
      ['only a small poster', raw(3, { posterUrl: undefined, backdropUrl: undefined, posterSmallUrl: POSTER }), {
        id: '1003', type: 'tv', title: 'Title 3', year: 2001, rating: 7.5, posterSmallUrl: cover(POSTER), overview: 'Plot.',
      }],
    ];
    for (const [name, value, expected] of rows) {
      const record = validateTitle(value);
      assert.deepEqual(record, expected, name);
      assert.deepEqual(Object.keys(record), Object.keys(expected), `${name}: key order`);
      assert.deepEqual(JSON.parse(JSON.stringify(record)), expected, `${name}: as JSON`);
      assert.deepEqual({ ...record }, expected, `${name}: copied`);
      assert.deepEqual({ ...record, title: 'Other' }, { ...expected, title: 'Other' }, `${name}: copied with a change`);
    }
  });
});

test('a details record made from a checked title keeps its cover addresses', async () => {
  await withCountedLocation(async () => {
    const details = validateDetails({ ...raw(4), genres: ['Drama'], seasons: [] });
    assert.equal(details.posterUrl, cover(`${POSTER}?n=4`));
    assert.equal(details.backdropUrl, cover(`${BACKDROP}?n=4`));
    assert.deepEqual(details.genres, ['Drama']);
  });
});
