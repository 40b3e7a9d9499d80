// A provider that stops answering while an episode plays, and one that does
// not answer when the episode opens.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPlayer, startPlayback, video } from '../support/playerPage.js';

// A fixed quality, so that no 4k fallback stands in for the recovery.
const storage = { animePreferredQuality: '720p' };

test('an outage plays what is buffered, keeps trying, and plays on once the provider answers again', async () => {
  const { page, testbed, close } = await openPlayer({ storage, outage: true });
  try {
    await startPlayback(page);
    // The first segment plays out, then the loads keep failing.
    await page.waitForFunction(() => document.querySelector('video').currentTime > 1.5);
    // Long enough for every retry a short failure gets.
    await page.waitForFunction(() => window.__nalvoStreamDiagnostics.filter((e) => e.stage === 'hls_error' && e.details.fatal).length >= 2,
      undefined, { timeout: 40000 });
    assert.ok(await video(page, () => document.querySelector('video').currentTime) > 1.5, 'the buffer was kept');
    testbed.outage = false;
    await page.waitForFunction(() => document.querySelector('video').ended, undefined, { timeout: 40000 });
    assert.equal(await page.$('.video-loading.is-error'), null);
  } finally {
    await close();
  }
});

test('the error screen\'s "try again" loads the episode again', async () => {
  const { page, testbed, close } = await openPlayer({ storage, masterStatus: 503 });
  try {
    await page.waitForSelector('.video-loading.is-error .loading-status', { timeout: 30000 });
    testbed.masterStatus = 200;
    await page.click('.video-loading.is-error button:has-text("try again")');
    await page.waitForFunction(() => document.querySelector('video').currentTime > 0.5, undefined, { timeout: 20000 });
    assert.equal(await page.$('.video-loading.is-error'), null);
  } finally {
    await close();
  }
});
