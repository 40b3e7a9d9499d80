import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { MemoryStorage, fakeFetch } from '../support/fakes.js';
import { DIAGNOSTICS_LIMIT, recordStreamDiagnostic } from '../../src/player/diagnostics.js';
import { createReloadController, MAX_STALE_RELOADS } from '../../src/player/reloadController.js';
import { fetchStreamInfo, readStreamInfo, unavailableMessage } from '../../src/player/streamInfo.js';
import {
  initialLanguage, parseEpisodeParts, providerChoice, readPlaybackContext, episodeSource, streamParams,
} from '../../src/player/streamQuery.js';

afterEach(() => {
  delete globalThis.localStorage;
});

test('provider choices: aliases map, automatic and malformed names give automatic', () => {
  const rows = [['vela', 'luna'], ['cygnus', 'nova'], ['ara', 'deva'], ['pyxis', 'mira'], ['orion', 'orion'],
    ['auto', ''], ['Luna', ''], ['lu.na', ''], ['', ''], [null, ''], ['x'.repeat(33), '']];
  for (const [given, expected] of rows) assert.equal(providerChoice(given), expected, String(given));
});

test('episode parts keep well-formed ranges only', () => {
  assert.deepEqual(parseEpisodeParts('[{"start":1,"end":12,"ids":{"anilist":"5"}},{"start":0,"end":3,"ids":{}},{"start":13,"end":12,"ids":{}},{"start":13,"end":24}]'),
    [{ start: 1, end: 12, ids: { anilist: '5' } }]);
  assert.deepEqual(parseEpisodeParts('not json'), []);
  assert.deepEqual(parseEpisodeParts('{"start":1}'), []);
});

test("the address's sub or dub wins over a stored audio preference, which chooses only without one", () => {
  globalThis.localStorage = new MemoryStorage();
  const params = (text) => new URLSearchParams(text);
  assert.equal(initialLanguage(params('language=dub'), false), 'dub');
  assert.equal(initialLanguage(params('language=xx'), false), 'sub');
  localStorage.setItem('nalvo-anime-audio', JSON.stringify({ language: 'ja', label: '', role: 'main' }));
  assert.equal(initialLanguage(params('language=dub'), false), 'dub');
  assert.equal(initialLanguage(params(''), false), 'sub');
  localStorage.setItem('nalvo-anime-audio', JSON.stringify({ language: 'en', label: 'english', role: 'main' }));
  assert.equal(initialLanguage(params('language=sub'), false), 'sub');
  assert.equal(initialLanguage(params(''), false), 'dub');
  assert.equal(initialLanguage(params('language=fr'), true), 'fr');
  assert.equal(initialLanguage(params('language=French'), true), 'en');
});

test('the stream query for anime, a show and a movie, in the engine\'s order', () => {
  globalThis.localStorage = new MemoryStorage();
  const anime = readPlaybackContext('?anilist_id=21&mal_id=0&episode=14&episode_parts=' + encodeURIComponent(JSON.stringify([
    { start: 1, end: 12, ids: { anilist: 21 } }, { start: 13, end: 24, ids: { anilist: 99, mal: 7 } }])));
  const source = episodeSource(anime, anime.episode, '');
  assert.equal(source.sourceEpisode, 2);
  const query = streamParams({ ...anime, episode: 14, ...source, sessionId: 's' }, 'sub', 'auto', 'luna');
  assert.equal(query.toString(), 'episode=2&language=sub&session=s&preferred_quality=auto&anilist_id=99&mal_id=7&provider=luna');

  const show = readPlaybackContext('?media_type=tv&tmdb_id=1399&season=2&episode=3&language=en');
  const showSource = episodeSource(show, show.episode, '');
  assert.equal(streamParams({ ...show, ...showSource, sessionId: 's' }, 'en', '', '').toString(),
    'episode=3&language=en&session=s&media_type=tv&tmdb_id=1399&season=2');

  const movie = readPlaybackContext('?media_type=movie&tmdb_id=603&episode=9');
  assert.equal(movie.episode, 1);
  assert.equal(streamParams({ ...movie, ...episodeSource(movie, 1, ''), sessionId: 's' }, 'en', '', '').toString(),
    'language=en&session=s&media_type=movie&tmdb_id=603');

  const none = readPlaybackContext('?anilist_id=21');
  assert.equal(streamParams({ ...none, ...episodeSource(none, none.episode, ''), sessionId: 's' }, 'sub', '', ''), null);
});

// The engine's not-configured reply is shown in its own words: they name
// the settings. Without its class the same status is an ordinary failure.
test('stream information: an engine without providers says which settings are missing', async () => {
  const words = 'no stream provider is configured; set any of NALVO_ENDPOINT_MEGAPLAY_SITE ("Getting something to play" in the README)... /ᐠ - ˕ -マ';
  const unconfigured = fakeFetch(() => ({ status: 503, body: words, headers: { 'x-error-class': 'not-configured' } }));
  await assert.rejects(fetchStreamInfo('q', undefined, { fetchImpl: unconfigured.fetch }),
    { code: 'NOT_CONFIGURED', status: 503, message: words });
  const noDub = fakeFetch(() => ({ status: 404, body: 'x', headers: { 'x-error-class': 'dub-unavailable' } }));
  await assert.rejects(fetchStreamInfo('q', undefined, { fetchImpl: noDub.fetch }), { code: 'DUB_UNAVAILABLE', status: 404 });
  const busy = fakeFetch(() => ({ status: 503, body: 'proxy is busy' }));
  await assert.rejects(fetchStreamInfo('q', undefined, { fetchImpl: busy.fetch }), { code: 'STREAM_INFO_UNAVAILABLE', status: 503 });
});

test('stream information: failures carry codes; the request gives up after its time-out', async () => {
  const ok = fakeFetch(() => ({ body: '{"duration":5}' }));
  assert.deepEqual(await fetchStreamInfo('episode=1', undefined, { fetchImpl: ok.fetch }), { duration: 5 });
  assert.equal(ok.calls[0].what, '/stream/info?episode=1');
  const missing = fakeFetch(() => ({ status: 404 }));
  await assert.rejects(fetchStreamInfo('q', undefined, { fetchImpl: missing.fetch }),
    { code: 'STREAM_INFO_UNAVAILABLE', status: 404, message: 'stream information request failed... /ᐠ - ˕ -マ' });
  const slow = fakeFetch(() => new Promise(() => {}));
  await assert.rejects(fetchStreamInfo('q', undefined, { fetchImpl: slow.fetch, timeoutMs: 5 }), { code: 'STREAM_INFO_TIMEOUT' });
  const caller = new AbortController();
  const pending = fetchStreamInfo('q', caller.signal, { fetchImpl: slow.fetch, timeoutMs: 10000 });
  caller.abort(new Error('left'));
  await assert.rejects(pending, { message: 'left' });
});

test('the reply is read defensively', () => {
  const info = readStreamInfo({
    duration: '1440', intro: { start: 10, end: 90 }, outro: { start: 5, end: 1 },
    source: { provider: 'luna', language: 'en' }, providers: ['luna', 'Luna', 'nova', 'luna', 3, 'a b'],
    languages: ['en', 'eng', 'EN', 'es-419'], quality_fallback: 'yes', qualities: [{ height: 1080 }, { height: '2160' }],
  });
  assert.deepEqual(info, {
    duration: 1440, intro: { start: 10, end: 90 }, outro: null, provider: 'luna', sourceLanguage: 'en',
    providers: ['luna', 'nova'], languages: ['en', 'eng'], qualityFallback: false, has4k: true, available4k: false,
  });
  assert.deepEqual(readStreamInfo(null).providers, []);
});

test('unavailable messages', () => {
  const suffix = '... /ᐠ - ˕ -マ';
  const rows = [
    [404, { provider: 'luna' }, 'this server is unavailable for this title; try another server'],
    [404, { titleType: 'movie' }, 'this movie is unavailable from all providers'],
    [404, { format: 'MOVIE' }, 'this anime is unavailable from all providers'],
    [404, { titleType: 'tv' }, 'this episode is unavailable from all providers'],
    [502, { titleType: 'movie' }, 'unable to load this movie; please try again'],
    [undefined, {}, 'unable to load this episode; please try again'],
    // The engine said that no provider has the dub: the sub may play.
    [404, { dubMissing: true }, "this episode's dub is unavailable from all providers; try sub"],
    [404, { dubMissing: true, format: 'MOVIE' }, "this anime's dub is unavailable from all providers; try sub"],
    [404, { dubMissing: true, provider: 'luna' }, 'this server is unavailable for this title; try another server'],
    [502, { dubMissing: true }, 'unable to load this episode; please try again'],
  ];
  for (const [status, where, text] of rows) assert.equal(unavailableMessage(status, where), text + suffix);
});

test('diagnostics keep the last 100 entries and never hold addresses or tokens in clear', () => {
  const events = [];
  const win = { dispatchEvent: (event) => events.push(event.detail) };
  for (let i = 0; i < DIAGNOSTICS_LIMIT + 5; i++) recordStreamDiagnostic('hls_error', { i, sourceUrl: 'http://x', Token: 't', skipped: undefined }, win);
  assert.equal(win.__nalvoStreamDiagnostics.length, DIAGNOSTICS_LIMIT);
  assert.equal(win.__nalvoStreamDiagnostics[0].details.i, 5);
  assert.deepEqual(events.at(-1).details, { i: 104, sourceUrl: '[redacted]', Token: '[redacted]' });
});

function manualTimers() {
  const timers = new Map();
  let next = 1;
  return {
    setTimer: (fn) => { timers.set(next, fn); return next++; },
    clearTimer: (id) => timers.delete(id),
    fire() {
      const due = [...timers.entries()];
      timers.clear();
      for (const [, fn] of due) fn();
    },
    get pending() { return timers.size; },
  };
}

const stale = { type: 'networkError', details: 'levelLoadError', response: { code: 409 } };

test('409 reloads up to four times in a row; ten seconds of playback allow four more', () => {
  const timers = manualTimers();
  let reloads = 0;
  const controller = createReloadController({ reload: () => reloads++, ...timers });
  for (let i = 0; i < MAX_STALE_RELOADS; i++) {
    assert.equal(controller.recover(stale), true);
    assert.equal(controller.recover(stale), true, 'swallowed while a reload is pending');
    timers.fire();
  }
  assert.equal(reloads, 4);
  assert.equal(controller.recover(stale), false, 'the fifth goes to ordinary error handling');
  for (let t = 0; t <= 10.5; t += 0.5) controller.progress(t);
  assert.equal(controller.recover(stale), true);
});

test('subtitle errors, other statuses and media errors are not reloads; dispose cancels a pending one', () => {
  const timers = manualTimers();
  let reloads = 0;
  const controller = createReloadController({ reload: () => reloads++, ...timers });
  assert.equal(controller.recover({ ...stale, details: 'subtitleTrackLoadError' }), false);
  assert.equal(controller.recover({ ...stale, frag: { type: 'subtitle' } }), false);
  assert.equal(controller.recover({ ...stale, response: { code: 404 } }), false);
  assert.equal(controller.recover({ type: 'mediaError', response: { code: 409 } }), false);
  assert.equal(controller.recover(stale), true);
  controller.dispose();
  assert.equal(timers.pending, 0);
  assert.equal(controller.recover(stale), false);
  assert.equal(reloads, 0);
});
