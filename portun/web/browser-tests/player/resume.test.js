import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isRoute } from '../support/streamTestbed.js';
import { ANIME, openPlayer, startPlayback } from '../support/playerPage.js';

const MOVIE = 'player.html?title=Film&media_type=movie&tmdb_id=77&language=en';
const RESUME_KEY = 'nalvo-resume-watch-movie-77';
const stored = (currentTime) => ({ [RESUME_KEY]: JSON.stringify({ currentTime, timestamp: 1 }) });

// Every seek of the media element, whoever makes it (the player or hls.js),
// with what the element held then; and where it first played from.
function recordSeeks() {
  const time = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
  window.seeks = [];
  Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
    configurable: true,
    get: time.get,
    set(value) {
      const at = time.get.call(this);
      let held = false;
      for (let i = 0; i < this.buffered.length; i++) {
        if (this.buffered.start(i) <= at + 0.1 && this.buffered.end(i) > at) held = true;
      }
      window.seeks.push({ to: value, at, readyState: this.readyState, held });
      time.set.call(this, value);
    },
  });
  document.addEventListener('playing', (event) => {
    window.startedAt ??= event.target.currentTime;
  }, { capture: true });
}

const firstVideoSegment = (testbed) => testbed.log
  .find((url) => isRoute('resource')(url) && url.searchParams.has('resource') && !url.searchParams.has('master_resource'))
  ?.searchParams.get('resource');

// WebKitGTK's media pipeline blocked its page for good when sought while it
// prerolled the start of a source. A resume position in the first segment
// is sought once the element has its first frame; past it the segment at
// the position loads first and the element, holding nothing at 0:00, is
// moved there; a position the resume rule refuses for the playlist's
// duration (6 s) is not loaded at all: playback starts at 0:00, from the
// first segment. Damaged input starts at 0:00 too, and nothing throws.
test('a resumed episode starts where the rule says, and its element is never sought while it prerolls', async () => {
  const cases = [
    ['the address, in the first segment', { path: `${MOVIE}&resume=1` }, 1],
    ['a stored position, in the first segment', { storage: stored(1.5) }, 1.5],
    ['the address, past the first segment', { path: `${MOVIE}&resume=4.5` }, 4.5],
    ['the address, past the duration', { path: `${MOVIE}&resume=7` }, 0],
    ['the address, far past the duration', { path: `${MOVIE}&resume=1e9` }, 0],
    ['the address, negative', { path: `${MOVIE}&resume=-2` }, 0],
    ['the address, not a number', { path: `${MOVIE}&resume=soon` }, 0],
    ['a stored position at 0.9 of the duration', { storage: stored(5.5) }, 0],
    ['a stored position far past the duration', { storage: stored(1e12) }, 0],
    ['a stored position, negative', { storage: stored(-3) }, 0],
    ['a stored position, not a number', { storage: { [RESUME_KEY]: '{"currentTime":"4"}' } }, 0],
  ];
  for (const [name, visit, start] of cases) {
    const { page, testbed, close } = await openPlayer({ path: MOVIE, ...visit, before: recordSeeks });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    try {
      await startPlayback(page);
      await page.waitForFunction(() => window.startedAt !== undefined);
      const { startedAt, seeks } = await page.evaluate(() => ({ startedAt: window.startedAt, seeks: window.seeks }));
      assert.ok(Math.abs(startedAt - start) < 0.3, `${name}: started at ${startedAt}`);
      for (const seek of seeks) {
        assert.ok(seek.readyState >= 2 || !seek.held, `${name}: sought while prerolling ${JSON.stringify(seek)}`);
      }
      if (start === 0) assert.equal(firstVideoSegment(testbed), '0', name);
      assert.deepEqual(errors, [], name);
    } finally {
      await close();
    }
  }
});

// The last frames of a recording may be missing: the element then waits a
// little short of the end for data that never comes. Here the end of the
// buffer is taken away once every segment is in and loading has stopped.
test('playback that stops just short of the end of a complete stream ends the episode', async () => {
  const { page, close } = await openPlayer({ path: `${ANIME}&resume=2.5` });
  try {
    await startPlayback(page);
    await page.waitForFunction(() => window.__nalvoPlayer.state.source?.complete());
    await page.evaluate(async () => {
      const { hls } = window.__nalvoPlayer.state.source;
      hls.stopLoad();
      const buffers = Object.values(hls.bufferController.tracks).map((track) => track.buffer);
      for (const buffer of buffers) {
        while (buffer.updating) await new Promise((done) => { buffer.addEventListener('updateend', done, { once: true }); });
        buffer.remove(5, Infinity);
        await new Promise((done) => { buffer.addEventListener('updateend', done, { once: true }); });
      }
    });
    // As at a normal end: "ended", and the card of the next episode.
    await page.waitForSelector('.player-next-episode-card', { timeout: 20000 });
    const { at, status } = await page.evaluate(() => ({
      at: document.querySelector('video').currentTime, status: window.__nalvoPlayer.view.media.status,
    }));
    assert.ok(at > 4 && at < 5.2, `waited at ${at}`);
    assert.equal(status, 'ended');
  } finally {
    await close();
  }
});
