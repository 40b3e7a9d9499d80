import assert from 'node:assert/strict';
import { test } from 'node:test';
import { PREWARM_MEMORY, createPrewarmer, prewarmQuery } from '../../src/catalogue/prewarm.js';
import { fakeFetch, fakeTime, settle } from '../support/fakes.js';

const MOVIE = 'http://127.0.0.1:4455/player.html?title=Alien&poster=&media_type=movie&tmdb_id=348&language=en';
const SHOW = 'http://127.0.0.1:4455/player.html?title=Dark&media_type=tv&tmdb_id=70523&language=de&season=2&episode=3';

test('the prewarm query: episode, language, session, quality only for auto or 2160p, then the title', () => {
  const cases = [
    [MOVIE, { quality: '1080p', language: 'fr' }, 'language=en&session=prewarm&media_type=movie&tmdb_id=348'],
    [MOVIE, { quality: 'auto', language: 'fr' }, 'language=en&session=prewarm&preferred_quality=auto&media_type=movie&tmdb_id=348'],
    [SHOW, { quality: '2160p', language: 'en' }, 'episode=3&language=de&session=prewarm&preferred_quality=auto&media_type=tv&tmdb_id=70523&season=2'],
    [SHOW.replace('&episode=3', ''), { quality: '720p', language: 'en' }, 'episode=1&language=de&session=prewarm&media_type=tv&tmdb_id=70523&season=2'],
    [SHOW.replace('language=de', 'language=xx-bad'), { quality: '720p', language: 'ja' }, 'episode=3&language=ja&session=prewarm&media_type=tv&tmdb_id=70523&season=2'],
    ['http://127.0.0.1:4455/player.html?title=x&anilist_id=5&episode=2', { quality: 'auto', language: 'en' }, null],
    [MOVIE.replace('tmdb_id=348', 'tmdb_id=0348'), { quality: 'auto', language: 'en' }, null],
    [SHOW.replace('season=2', 'season=x'), { quality: 'auto', language: 'en' }, null],
  ];
  for (const [address, options, expected] of cases) assert.equal(prewarmQuery(address, options), expected, address);
});

function prewarmer(handler) {
  const time = fakeTime();
  const fetch = fakeFetch(handler);
  const prewarm = createPrewarmer({
    fetch: fetch.fetch, now: time.now, setTimeout: time.setTimeout, clearTimeout: time.clearTimeout,
    location: { origin: 'http://127.0.0.1:4455' },
  });
  return { time, fetch, prewarm: (address) => prewarm(address, { quality: '1080p', language: 'en' }) };
}

test('the same movie is prewarmed once within five minutes, again after that', async () => {
  const { time, fetch, prewarm } = prewarmer(() => ({ status: 200, body: '{}' }));
  assert.equal(prewarm(MOVIE), true);
  await settle();
  assert.equal(prewarm(MOVIE), false);
  await time.advance(PREWARM_MEMORY);
  assert.equal(prewarm(MOVIE), false);
  await time.advance(1);
  assert.equal(prewarm(MOVIE), true);
  await settle();
  assert.deepEqual(fetch.calls.map((c) => c.what), [
    '/stream/info?language=en&session=prewarm&media_type=movie&tmdb_id=348',
    '/stream/info?language=en&session=prewarm&media_type=movie&tmdb_id=348',
  ]);
});

test('a failed or refused prewarm may be sent again; one that hangs is given up after 20 s', async () => {
  const replies = [() => ({ status: 503, body: '' }), () => { throw new TypeError('network'); }, () => new Promise(() => {}), () => ({ status: 200 })];
  let n = 0;
  const { time, fetch, prewarm } = prewarmer(() => replies[n++]());
  for (let i = 0; i < 3; i++) {
    assert.equal(prewarm(MOVIE), true, `attempt ${i}`);
    await settle();
  }
  assert.equal(prewarm(MOVIE), false, 'the third is still waiting');
  await time.advance(20000);
  assert.equal(fetch.calls[2].aborted(), true);
  assert.equal(prewarm(MOVIE), true);
  assert.equal(prewarm('http://127.0.0.1:4455/player.html?anilist_id=1'), false);
});
