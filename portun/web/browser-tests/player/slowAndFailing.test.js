// A provider that answers slowly and one whose answers never come right: a
// slow one is waited for under the spinner however long it takes, one that
// keeps failing ends in the message, and while a source loads anew the time
// display keeps showing where the episode stands.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ANIME, openPlayer, reachTime, startPlayback, waitExplained } from '../support/playerPage.js';
import { isRoute } from '../support/streamTestbed.js';

const INTERRUPTED = 'playback was interrupted; please try again... /ᐠ - ˕ -マ';
// A fixed quality: with "auto", giving up first falls back to a source
// without 4k, which fails the same way.
const NO_4K = { animePreferredQuality: '720p' };

const isSegment = (url) => isRoute('resource')(url) && url.searchParams.has('resource');
const stalls = (page) => page.evaluate(() => (window.__nalvoStreamDiagnostics ?? []).filter((e) => e.stage === 'media_stalled').length);
const errorShown = (text) => document.querySelector('.video-loading.is-error .loading-status')?.textContent === text;

// A provider far slower than real time: after the seek, every answer but
// the first segment's comes 9 s late (hls.js waits 10 s for a first byte),
// so that the element plays 0-2 s and then waits at 2 s, with 4-6 s held
// past the hole, longer than a stuck pipeline is given.
const LATE_MS = 9000;
const late = (url) => url.searchParams.get('resource') !== '0';

test('a provider that answers slowly after a seek back into what is no longer buffered is waited for, and the episode goes on', async () => {
  let slow = false;
  const { page, testbed, close } = await openPlayer({
    path: `${ANIME}&resume=4.5`,
    // One quality: hls.js's own switch to a lower one would only shorten the waits.
    storage: NO_4K,
    beforeDelivery: async (url) => {
      if (slow && isSegment(url) && late(url)) await new Promise((resolve) => { setTimeout(resolve, LATE_MS); });
    },
  });
  try {
    await startPlayback(page);
    // Only 4-6 s is buffered, of both streams (resumed past the audio's
    // segment boundary at 4.02 s); the seek to the start waits for every
    // segment before it, with 4-6 s held further on all along.
    await reachTime(page, 4.7);
    slow = true;
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('0');
    await waitExplained(page, testbed, () => {
      const video = document.querySelector('video');
      return video.currentTime > 2.2 && video.currentTime < 4 && !video.seeking;
    }, null, { timeout: 30000 });
    await waitExplained(page, testbed, () => {
      const video = document.querySelector('video');
      return video.ended || video.currentTime > 4.5 || window.__nalvoPlayer.view.media.status === 'ended';
    }, null, { timeout: 30000 });
    assert.equal(await stalls(page), 0, 'a stall was recorded while the provider was only slow');
    assert.equal(await page.$('.video-loading.is-error'), null, 'the error screen over a slow provider');
  } finally {
    await close();
  }
});

// Each loaded audio segment once counted as progress and gave the failing
// video segment its retry back: the spinner then stayed for good.
test('a video segment that keeps failing while the audio loads ends in the message after its retry', async () => {
  const { page, testbed, close } = await openPlayer({
    brokenSegment: 1, brokenTimes: Infinity, brokenStatus: 422, storage: NO_4K,
  });
  try {
    await startPlayback(page);
    await waitExplained(page, testbed, errorShown, INTERRUPTED, { timeout: 30000 });
    assert.equal(await page.getAttribute('button[data-tv-start]', 'aria-label'), 'play');
    const failed = testbed.count((url) => isSegment(url) && !url.searchParams.has('master_resource') && url.searchParams.get('resource') === '1');
    assert.ok(failed <= 8, `the failing segment was asked for ${failed} times`);
  } finally {
    await close();
  }
});

// The seconds and the duration the time display shows ("0:03 / 0:06").
function readDisplay() {
  const [, seconds, duration] = /^0:(\d\d) \/ (\S+)$/.exec(document.querySelector('.time-display')?.textContent ?? '') ?? [];
  return seconds === undefined ? null : { seconds: Number(seconds), duration };
}

test('while a new source of the same episode loads, the time display shows where the episode stands', async () => {
  let holding = false;
  const opened = await openPlayer({
    beforeDelivery: async (url) => {
      if (holding && isRoute('anikoto')(url)) await new Promise((resolve) => { setTimeout(resolve, 2000); });
    },
  });
  const { page, context, origin, testbed, close } = opened;
  try {
    await startPlayback(page);
    await reachTime(page, 3);
    await page.evaluate((read) => {
      window.__shown = [];
      const look = new Function(`return (${read})()`);
      setInterval(() => window.__shown.push(look()), 50);
    }, readDisplay.toString());
    holding = true;
    // Another tab changes the quality setting: a new source of the episode.
    const other = await context.newPage();
    await other.goto(`${origin}/harness.html`);
    await other.evaluate(() => localStorage.setItem('animePreferredQuality', '720p'));
    await waitExplained(page, testbed, () => document.querySelector('video').readyState === 0, null, { timeout: 10000 });
    await waitExplained(page, testbed, () => document.querySelector('video').currentTime > 3.5, null, { timeout: 20000 });
    const shown = await page.evaluate(() => window.__shown);
    const wrong = shown.filter((read) => !read || read.seconds < 2 || read.duration !== '0:06');
    assert.deepEqual(wrong.slice(0, 5), [], `of ${shown.length} readings`);
  } finally {
    await close();
  }
});
