// The way from a provider's fault to what the viewer sees: a master playlist
// that never loads, answers that come late every time, video segments that
// fail for good while the audio loads, a segment refused for good where the
// viewer seeks to, and an outage while media is held. A slow provider is
// waited for and a short outage played through, each without attaching the
// element anew; a fault that does not go away ends in the message after one
// series of retries, not two.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPlayer, startPlayback, waitExplained } from '../support/playerPage.js';
import { isRoute } from '../support/streamTestbed.js';

const INTERRUPTED = 'playback was interrupted; please try again... /ᐠ - ˕ -マ';
// What the page says of a master playlist that answered a server failure.
const UNABLE = 'unable to load this episode; please try again... /ᐠ - ˕ -マ';
// The player's own count of retries while the provider is out (recoveryPolicy.js).
const OUTAGE_RETRIES = 6;
// A fixed quality: with "auto", giving up first falls back to a source
// without 4k, a second source of its own.
const NO_4K = { animePreferredQuality: '720p' };

const isSegment = (url) => isRoute('resource')(url) && url.searchParams.has('resource');
const isVideoSegment = (url) => isSegment(url) && !url.searchParams.has('master_resource');
const segmentIndex = (url) => Number(url.searchParams.get('resource'));
// The 4k source asks with preferred_quality "auto"; the source it falls back
// to asks for no quality.
const ofFallback = (url) => !url.searchParams.has('preferred_quality');
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Runs in the page before its own scripts: every diagnostic (the page's
// journal keeps only its last hundred), each time an element is attached to
// a media source (its "loadstart": hls.js attaching it anew for a recovery,
// or a new source, is one more), each pause with where the element stood,
// and each error text and spinner shown, looked at every 100 ms.
function watchPage() {
  const journal = { diagnostics: [], attachments: 0, pauses: [], errors: [], spinners: [] };
  window.__journal = journal;
  window.addEventListener('nalvo:stream-diagnostic', (event) => journal.diagnostics.push(event.detail));
  document.addEventListener('loadstart', (event) => {
    if (event.target instanceof HTMLVideoElement) journal.attachments += 1;
  }, true);
  document.addEventListener('pause', (event) => {
    if (event.target instanceof HTMLVideoElement) journal.pauses.push(event.target.currentTime);
  }, true);
  setInterval(() => {
    const error = document.querySelector('.video-loading.is-error .loading-status')?.textContent;
    if (error && !journal.errors.includes(error)) journal.errors.push(error);
    const video = document.querySelector('video');
    if (video && document.querySelector('.video-loading[role="status"]')) journal.spinners.push(video.currentTime);
  }, 100);
}

const journal = (page) => page.evaluate(() => window.__journal);

// Waits for the error screen and gives its words: another message than the
// one expected fails as itself, not as a wait that timed out.
async function messageShown(page, testbed, timeout) {
  const shown = '.video-loading.is-error .loading-status';
  await waitExplained(page, testbed, (selector) => Boolean(document.querySelector(selector)), shown, { timeout: Math.max(0, timeout) });
  return page.textContent(shown);
}
const stages = (entries, stage) => entries.filter((entry) => entry.stage === stage);

// --- the master playlist out from the start ----------------------------------

// With the default quality the page asks for 4k first. A master playlist
// that never loads is no missing 4k source, but the source without 4k is
// the one worth the back-off: the fallback comes at once, then one series
// of retries (1 s doubling to 15 s, six of them, about 45 s), then the
// message. Two series, one per source, kept the viewer waiting for over 90 s.
test('a master playlist that never loads falls back from 4k at once and ends in the message after one series of retries', async () => {
  // The outage starts with the first request for the master playlist.
  let outageFrom = null;
  const { page, testbed, close } = await openPlayer({
    masterStatus: 503,
    before: watchPage,
    beforeDelivery: async (url) => {
      if (isRoute('anikoto')(url)) outageFrom ??= Date.now();
    },
  });
  try {
    const message = await messageShown(page, testbed, 60000 - (Date.now() - (outageFrom ?? Date.now())));
    assert.equal(message, UNABLE, `the message ${((Date.now() - outageFrom) / 1000).toFixed(1)} s into the outage`);
    const { diagnostics } = await journal(page);
    const starts = diagnostics.filter((entry) => entry.stage === 'playback_start');
    assert.equal(starts.length, 2, 'the 4k source and the one without 4k');
    const retries = stages(diagnostics, 'outage_retry');
    assert.equal(retries.length, OUTAGE_RETRIES, 'one series of retries');
    assert.ok(retries.every((entry) => entry.at > starts[1].at), 'the 4k source was retried before the fallback');
    assert.ok(testbed.log.some((url) => isRoute('anikoto')(url) && ofFallback(url)), 'the source without 4k was asked for');
  } finally {
    await close();
  }
});

// --- answers that come late every time ----------------------------------------

// Every segment, audio and video, comes 8 s after it is asked for, under
// hls.js's 10 s wait for a first byte: the element waits with a segment on
// its way the whole time, which no watch may take for a stuck pipeline. An
// episode of 18 s (the fixture three times over): the element plays a
// segment, waits for the next, and so on, to 10 s; at 0:07-0:09 the element
// once stood with media held ahead for longer than a stuck pipeline is
// given, and was attached anew.
const LATE_MS = 8000;
const LATE_REPEATS = 3;
const LATE_REACHED_S = 10;

test('a provider whose every segment comes 8 s late is waited for, and the episode plays on without a recovery', async () => {
  const { page, testbed, close } = await openPlayer({
    repeats: LATE_REPEATS,
    before: watchPage,
    beforeDelivery: async (url) => {
      if (isSegment(url)) await sleep(LATE_MS);
    },
  });
  try {
    await startPlayback(page);
    // Each stream's segments come one at a time, four times slower than the
    // element plays them: 10 s of the episode take about a minute.
    await waitExplained(page, testbed, (t) => document.querySelector('video').currentTime > t, LATE_REACHED_S, { timeout: 150000 });
    const { diagnostics, attachments, errors } = await journal(page);
    assert.deepEqual(stages(diagnostics, 'media_stalled').map((entry) => entry.details), [], 'a stall was recorded while the provider was only slow');
    assert.equal(attachments, 1, 'the element was attached anew');
    assert.equal(stages(diagnostics, 'playback_start').length, 1, 'the source was replaced');
    assert.deepEqual(errors, [], 'an error was shown');
  } finally {
    await close();
  }
});

// --- video segments out for good while the audio loads ------------------------

// The provider serves the first video segment and every audio segment, and
// answers 503 for every other video segment: the element plays the first
// two seconds and then waits for video with audio held past it, which is
// neither a stuck pipeline to attach anew nor a reason for a second series.
test('video segments that answer 503 for good while the audio loads end in the message after one series of retries', async () => {
  const opened = Date.now();
  const { page, testbed, close } = await openPlayer({
    storage: NO_4K,
    before: watchPage,
    segmentStatus: (url) => (isVideoSegment(url) && segmentIndex(url) >= 1 ? 503 : null),
  });
  try {
    await startPlayback(page);
    const message = await messageShown(page, testbed, 90000 - (Date.now() - opened));
    assert.equal(message, INTERRUPTED, `the message ${((Date.now() - opened) / 1000).toFixed(1)} s after opening`);
    const { diagnostics, attachments } = await journal(page);
    assert.deepEqual(stages(diagnostics, 'media_stalled').map((entry) => entry.details), [], 'a stall was recorded while the video loads failed');
    assert.equal(attachments, 1, 'the element was attached anew');
    assert.equal(stages(diagnostics, 'outage_retry').length, OUTAGE_RETRIES, 'one series of retries');
    assert.ok(testbed.count((url) => isSegment(url) && url.searchParams.has('master_resource') && segmentIndex(url) >= 1) > 0,
      'the audio loaded on');
  } finally {
    await close();
  }
});

// --- a segment refused for good where the viewer seeks ------------------------

// An episode of 126 s (the fixture 21 times over): "7" seeks to 70 % of
// it, 88.2 s, inside the video segment at 88-90 s, past the 60 s hls.js
// holds ahead of the start at most, so that the segment is first asked for
// by the seek.
const LONG_REPEATS = 21;
const SEEK_KEY = '7';
const TARGET_SEGMENT = 44;

// A refusal is given up on after its retry. A server failure is an outage
// to the player, which cannot tell one segment's failure from the
// provider's: it ends in the message after one series of retries.
// An outage keeps its source: no fallback from 4k comes before that message.
const REFUSALS = [{ status: 422, withinS: 30, fallsBack: true }, { status: 500, withinS: 90, fallsBack: false }];

for (const { status, withinS, fallsBack } of REFUSALS) {
  test(`a video segment answering ${status} for good at a seek's target ends in the message, the fallback from 4k starting at the target`, async () => {
    const { page, testbed, close } = await openPlayer({
      repeats: LONG_REPEATS,
      before: watchPage,
      segmentStatus: (url) => (isVideoSegment(url) && segmentIndex(url) === TARGET_SEGMENT ? status : null),
    });
    try {
      await startPlayback(page);
      await waitExplained(page, testbed, () => document.querySelector('video').currentTime > 0.5, null, { timeout: 30000 });
      assert.equal(testbed.count((url) => isVideoSegment(url) && segmentIndex(url) === TARGET_SEGMENT), 0,
        'the target segment was asked for before the seek');
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press(SEEK_KEY);
      assert.equal(await messageShown(page, testbed, withinS * 1000), INTERRUPTED);
      assert.equal(await page.$('.video-loading[role="status"]'), null, 'a spinner beside the message');
      const fallback = testbed.log.filter((url) => isVideoSegment(url) && ofFallback(url));
      if (fallsBack) {
        assert.ok(fallback.length > 0, 'the source without 4k asked for no video segment');
        assert.equal(segmentIndex(fallback[0]), TARGET_SEGMENT, 'the source without 4k started elsewhere than at the target');
      } else {
        assert.deepEqual(fallback, [], 'an outage fell back from 4k');
        const { diagnostics } = await journal(page);
        assert.equal(stages(diagnostics, 'outage_retry').length, OUTAGE_RETRIES, 'one series of retries');
      }
    } finally {
      await close();
    }
  });
}

// --- an outage while media is held ---------------------------------------------

// An episode of 120 s: hls.js holds up to 60 s ahead, so that the provider
// can go out while loads are still to come and much is held.
const HELD_REPEATS = 20;
// Held ahead when the provider goes out; held still when it comes back:
// longer than the longest wait between two retries (15 s), so that the
// player's next retry comes before the held media runs out.
const HELD_S = 50;
const HELD_AT_RETURN_S = 16;
// How long the element plays on after the first refused load before the
// provider comes back: a short outage, and one into the back-off's longest
// waits.
const OUTAGES = [6, 20];
// How far the held media must grow past what was held when the provider
// went out: loads that went on, not what was already on its way.
const LOADED_ON_S = 4;

// Where the element stands and where the media held right after it ends.
const standing = (page) => page.evaluate(() => {
  const video = document.querySelector('video');
  const { buffered, currentTime: at } = video;
  for (let i = 0; i < buffered.length; i++) {
    if (buffered.start(i) <= at + 0.1 && buffered.end(i) > at) return { at, heldTo: buffered.end(i) };
  }
  return { at, heldTo: at };
});

for (const outS of OUTAGES) {
  test(`an outage of ${outS} s while much is held ahead is played through, and the episode loads on once the provider is back`, async () => {
    const { page, testbed, close } = await openPlayer({ repeats: HELD_REPEATS, before: watchPage });
    try {
      await startPlayback(page);
      await waitExplained(page, testbed, (held) => {
        const video = document.querySelector('video');
        const { buffered, currentTime: at } = video;
        if (video.paused || at < 0.5) return false;
        for (let i = 0; i < buffered.length; i++) if (buffered.start(i) <= at + 0.1 && buffered.end(i) - at >= held) return true;
        return false;
      }, HELD_S, { timeout: 30000 });
      const out = await standing(page);
      await page.evaluate(() => {
        window.__journal.pauses = [];
        window.__journal.spinners = [];
      });
      testbed.outage = true;
      // A load is asked for each time the element plays a segment's worth.
      const refused = () => testbed.statuses.some(({ status }) => status === 503);
      while (!refused()) {
        const { at } = await standing(page);
        assert.ok(at < out.at + 6, `no load was refused while the element played from ${out.at.toFixed(2)} s to ${at.toFixed(2)} s`);
        await sleep(100);
      }
      const firstRefusal = await standing(page);
      await waitExplained(page, testbed, (t) => document.querySelector('video').currentTime > t, firstRefusal.at + outS,
        { timeout: outS * 1000 + 20000 });
      const back = await standing(page);
      assert.ok(back.heldTo - back.at >= HELD_AT_RETURN_S, `only ${back.at.toFixed(2)}-${back.heldTo.toFixed(2)} s was held when the provider came back`);
      testbed.outage = false;
      // The loads go on before what is held runs out, the element playing all along.
      await waitExplained(page, testbed, (past) => {
        const { buffered, currentTime: at } = document.querySelector('video');
        for (let i = 0; i < buffered.length; i++) if (buffered.start(i) <= at + 0.1 && buffered.end(i) > past) return true;
        return false;
      }, out.heldTo + LOADED_ON_S, { timeout: (back.heldTo - back.at) * 1000 });
      const { diagnostics, attachments, pauses, errors, spinners } = await journal(page);
      const now = await standing(page);
      assert.ok(now.at > back.at, `stands at ${now.at.toFixed(2)} s, where it stood when the provider came back`);
      assert.deepEqual(errors, [], 'an error was shown');
      assert.deepEqual(pauses, [], 'the element paused');
      assert.deepEqual(spinners.slice(0, 5), [], 'a spinner over the playing element');
      assert.deepEqual(stages(diagnostics, 'media_stalled').map((entry) => entry.details), [], 'a stall was recorded');
      assert.equal(attachments, 1, 'the element was attached anew');
    } finally {
      await close();
    }
  });
}

// The provider stays out past its series of retries while the element still
// plays much of what it holds: played at half speed, the 50 s held last
// longer than the series. The retries go on behind it, and the message
// comes once the held media runs out, never pausing what is still held.
test('an outage that outlasts its retries while much is held is said only once the held media runs out', async () => {
  const { page, testbed, close } = await openPlayer({ repeats: HELD_REPEATS, before: watchPage, storage: NO_4K });
  try {
    await startPlayback(page);
    await page.evaluate(() => { document.querySelector('video').playbackRate = 0.5; });
    await waitExplained(page, testbed, (held) => {
      const { buffered, currentTime: at, paused } = document.querySelector('video');
      if (paused || at < 0.5) return false;
      for (let i = 0; i < buffered.length; i++) if (buffered.start(i) <= at + 0.1 && buffered.end(i) - at >= held) return true;
      return false;
    }, HELD_S, { timeout: 30000 });
    const out = await standing(page);
    await page.evaluate(() => { window.__journal.pauses = []; });
    testbed.outage = true;
    const outFrom = Date.now();
    // Where the element stood, and what it held, at each look until the message.
    let last = out;
    for (;;) {
      const shown = await page.evaluate(() => document.querySelector('.video-loading.is-error .loading-status')?.textContent ?? '');
      if (shown) {
        assert.equal(shown, INTERRUPTED);
        break;
      }
      last = await standing(page);
      assert.ok(Date.now() - outFrom < 200000, `no message ${((Date.now() - outFrom) / 1000).toFixed(0)} s into the outage, at ${last.at.toFixed(2)} s`);
      await sleep(200);
    }
    const { diagnostics, pauses } = await journal(page);
    assert.ok(stages(diagnostics, 'outage_retry').length > OUTAGE_RETRIES, 'the retries went on behind the held media');
    assert.ok(last.heldTo - last.at < 1, `the message came with ${(last.heldTo - last.at).toFixed(1)} s still held at ${last.at.toFixed(2)} s`);
    assert.ok(pauses.every((at) => at >= out.heldTo - 1), `paused at ${pauses.join(', ')} s, before the held media ran out at ${out.heldTo.toFixed(2)} s`);
  } finally {
    await close();
  }
});
