// A provider that stops answering while an episode plays, and one that does
// not answer when the episode opens.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { masters, openPlayer, startPlayback, video } from '../support/playerPage.js';

// The default quality setting asks for 4k where there is one: an outage must
// not be taken for a missing 4k source, whose fallback would start over.
test('an outage plays what is buffered, keeps trying, and plays on once the provider answers again', async () => {
  const { page, testbed, close } = await openPlayer({ outage: true });
  try {
    await startPlayback(page);
    // The first segment plays out, then the loads keep failing.
    await page.waitForFunction(() => document.querySelector('video').currentTime > 1.5);
    // Long enough for every retry a short failure gets.
    await page.waitForFunction(() => window.__nalvoStreamDiagnostics.filter((e) => e.stage === 'hls_error' && e.details.fatal).length >= 2,
      undefined, { timeout: 40000 });
    assert.ok(await video(page, () => document.querySelector('video').currentTime) > 1.5, 'the buffer was kept');
    assert.equal(masters(testbed).length, 1, 'the source was not replaced');
    testbed.outage = false;
    await page.waitForFunction(() => document.querySelector('video').ended, undefined, { timeout: 40000 });
    assert.equal(await page.$('.video-loading.is-error'), null);
  } finally {
    await close();
  }
});

// The player's own count of retries (streamSource.js).
const OUTAGE_RETRIES = 6;

// Asking the viewer to try again while the player is already doing so would
// send them to a button that changes nothing: until its retries are spent the
// player says that it retries.
test('an outage says the player is retrying, and asks to try again only once it gives up', async () => {
  const { page, close } = await openPlayer({ outage: true, clock: true, storage: { animePreferredQuality: '720p' } });
  try {
    await startPlayback(page);
    // The first segment plays out; then the player waits, retrying.
    await page.waitForFunction(() => document.querySelector('.video-loading[role="status"] .loading-status')
      ?.textContent === 'the provider is not answering; retrying…', undefined, { timeout: 40000 });
    assert.equal(await page.$('.video-loading.is-error'), null);
    // Each retry waits longer; the page clock skips the waits.
    for (let attempt = 1; attempt <= OUTAGE_RETRIES; attempt += 1) {
      const scheduled = await page.waitForFunction((n) => window.__nalvoStreamDiagnostics
        .find((e) => e.stage === 'outage_retry' && e.details.attempt === n)?.details.delayMs, attempt, { timeout: 40000 });
      assert.equal(await page.$('.video-loading.is-error'), null, `still retrying at attempt ${attempt}`);
      await page.clock.fastForward(await scheduled.jsonValue());
    }
    const error = await page.waitForSelector('.video-loading.is-error .loading-status', { timeout: 40000 });
    assert.equal(await error.textContent(), 'playback was interrupted; please try again... /ᐠ - ˕ -マ');
    assert.equal(await page.$('.video-loading[role="status"]'), null);
    const retries = await page.evaluate(() => window.__nalvoStreamDiagnostics.filter((e) => e.stage === 'outage_retry').length);
    assert.equal(retries, OUTAGE_RETRIES);
  } finally {
    await close();
  }
});

// A refusal is not retried by itself (an outage is, above): only the button
// asks again.
test('the error screen\'s "try again" loads the episode again', async () => {
  // A fixed quality, so that no 4k fallback stands in for the retry.
  const { page, testbed, close } = await openPlayer({ storage: { animePreferredQuality: '720p' }, masterStatus: 404 });
  try {
    const error = await page.waitForSelector('.video-loading.is-error .loading-status', { timeout: 30000 });
    assert.match(await error.textContent(), /unavailable from all providers/);
    testbed.masterStatus = 200;
    await page.click('.video-loading.is-error button:has-text("try again")');
    await page.waitForFunction(() => document.querySelector('video').currentTime > 0.5, undefined, { timeout: 20000 });
    assert.equal(await page.$('.video-loading.is-error'), null);
  } finally {
    await close();
  }
});

test('a spinner that lasts says what the player is waiting for', async () => {
  const { page, close } = await openPlayer();
  try {
    // The master answers only once the words are there, as a provider on a slow link answers late.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route((url) => url.pathname === '/stream/anikoto', async (route) => {
      await held;
      await route.fallback();
    });
    await page.reload();
    const status = await page.waitForSelector('.video-loading[role="status"] .loading-status', { timeout: 20000 });
    assert.match(await status.textContent(), /^still loading: /);
    release();
    await startPlayback(page);
    // Once it plays, spinner and words go.
    await page.waitForSelector('.video-loading[role="status"]', { state: 'detached', timeout: 20000 });
  } finally {
    await close();
  }
});
