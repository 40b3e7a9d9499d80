// Playback interrupted under the viewer: a segment that does not decode, the
// engine replacing the source (409), hls.js attaching the element anew, a
// pause while a seek waits for its data, keys pressed while the page loads,
// and a new source of the same episode for a setting changed in another tab.
// Whatever happened, the episode goes on from where it stood, and what the
// page shows says what the element does.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  ANIME, masters, openPlayer, pressControl, reachTime, startPlayback, waitExplained,
} from '../support/playerPage.js';
import { isRoute } from '../support/streamTestbed.js';

const INTERRUPTED = 'playback was interrupted; please try again... /ᐠ - ˕ -マ';
// The element stands where it was sent, give or take what it rounds a seek to.
const NEAR_S = 0.3;
// How far back of where it stood the element may play on after a recovery:
// the frame it shows again, never the start.
const BACK_S = 0.5;

// What the viewer is shown, from the element's own events: each position it
// played at (`played`), each error with where it stood and how many
// positions were played before it (`failures`), and where the play button
// said "pause" over an element that had failed, for longer than the page
// takes to hear of the failure (`pauseOverFailure`). `mark` is set by
// markStand.
function watchPlayback() {
  window.__played = [];
  window.__failures = [];
  window.__pauseOverFailure = null;
  const played = (event) => {
    const video = event.target;
    if (video.paused || video.seeking || video.readyState < 2) return;
    window.__played.push(video.currentTime);
  };
  document.addEventListener('playing', played, true);
  document.addEventListener('timeupdate', played, true);
  document.addEventListener('error', (event) => {
    if (!(event.target instanceof HTMLVideoElement)) return;
    window.__failures.push({ at: event.target.currentTime, code: event.target.error?.code, index: window.__played.length });
  }, true);
  let since = null;
  setInterval(() => {
    const video = document.querySelector('video');
    const label = document.querySelector('button[data-tv-start]')?.getAttribute('aria-label');
    if (!video?.error || label !== 'pause') {
      since = null;
      return;
    }
    since ??= performance.now();
    if (performance.now() - since >= 150) window.__pauseOverFailure ??= video.currentTime;
  }, 50);
}

// Notes where the element stands now, and from which played position on
// what follows is read.
const markStand = (page) => page.evaluate(() => {
  window.__mark = { at: document.querySelector('video').currentTime, index: window.__played.length };
  return window.__mark;
});

// The positions played since `stand` ({ at, index }) that lie before it.
async function playedBefore(page, stand) {
  const played = await page.evaluate((index) => window.__played.slice(index), stand.index);
  return { before: played.filter((seconds) => seconds < stand.at - BACK_S), played };
}

async function assertWentOnFrom(page, stand, what) {
  const { before, played } = await playedBefore(page, stand);
  const shown = played.slice(0, 8).map((seconds) => seconds.toFixed(2));
  assert.ok(before.length === 0, `${what}: stood at ${stand.at.toFixed(2)} s, then played at ${shown.join(', ')}…`);
}

// A wait whose timeout says what was waited for, what the page showed then
// and what the stream held.
async function expectState(page, testbed, what, condition, arg = null, timeout = 15000) {
  try {
    await waitExplained(page, testbed, condition, arg, { timeout });
  } catch (error) {
    const state = await shown(page).catch(() => 'unreadable');
    error.message = `${what}\nshown: ${JSON.stringify(state)}\n${error.message}`;
    throw error;
  }
}

const blur = (page) => page.evaluate(() => document.activeElement?.blur());

// The element and what the page shows over it.
const shown = (page) => page.evaluate(() => {
  const video = document.querySelector('video');
  return {
    at: video.currentTime,
    paused: video.paused,
    seeking: video.seeking,
    readyState: video.readyState,
    error: video.error?.code ?? null,
    status: document.querySelector('.video-container').dataset.playerStatus,
    spinner: Boolean(document.querySelector('.video-loading[role="status"]')),
    button: document.querySelector('button[data-tv-start]').getAttribute('aria-label'),
    card: document.querySelector('.player-next-episode-card small')?.textContent ?? null,
  };
});

// Runs in the page: the element plays past `seconds`, or the episode ended.
function playedPast(seconds) {
  const video = document.querySelector('video');
  return video.ended || (video.currentTime > seconds && !video.paused) || window.__nalvoPlayer.view.media.status === 'ended';
}

// --- a segment that does not decode ------------------------------------------

// The segment at 2-4 s comes spoiled: chromium's decoder fails on it (the
// element's error 3) a little before 2 s, with hls.js none the wiser.
const SPOILED = 1;

for (const spoiling of ['garbled', 'truncated']) {
  test(`a ${spoiling} segment is recovered from once, and the episode goes on from where it stood`, async () => {
    const { page, testbed, close } = await openPlayer({
      spoiledSegment: SPOILED, spoiling, spoiledTimes: 1, before: watchPlayback,
    });
    try {
      await startPlayback(page);
      await expectState(page, testbed, `${spoiling}: the element fails on the spoiled segment`, () => window.__failures.length > 0);
      const [failure] = await page.evaluate(() => window.__failures);
      await expectState(page, testbed, `${spoiling}: plays on past the spoiled segment after one recovery`, playedPast, 4.5, 20000);
      await assertWentOnFrom(page, failure, spoiling);
      assert.equal(await page.$('.video-loading.is-error'), null, `${spoiling}: the error screen shows`);
      assert.equal(await page.evaluate(() => window.__pauseOverFailure), null, `${spoiling}: "pause" over the failed element`);
    } finally {
      await close();
    }
  });
}

// A fixed quality setting for the tests where the player gives up: with
// "auto", which asks for 4k where there is one, giving up on the source
// first falls back to the best quality without 4k, which fails as well.
const NO_4K = { animePreferredQuality: '720p' };

// The element failed, was recovered once, failed again at the same place,
// and the player gave up there.
function assertRecoveredOnce(failures, what) {
  const places = failures.map(({ at }) => at.toFixed(2)).join(', ');
  assert.equal(failures.length, 2, `${what}: the element failed at ${places} before the interruption was shown`);
}

// "Try again" once the provider sends the segment whole again. It is mended
// as the click is taken, not before: the source that gave up must not be
// what meets the mended segment.
async function tryAgainMended(page, testbed) {
  await page.click('.video-loading.is-error button:has-text("try again")');
  testbed.spoiledTimes = 0;
}

// The recovery meets the same spoiled segment again: the viewer is told and
// the button does not say it plays. Once the provider sends the segment
// whole again, "try again" goes on from that position. (hls.js may ask for a
// segment more than once on its own, so the segment stays spoiled until the
// test mends it rather than for a count of answers.)
for (const spoiling of ['garbled', 'truncated']) {
  test(`a ${spoiling} segment that fails again after the recovery says so, and "try again" goes on from there`, async () => {
    const { page, testbed, close } = await openPlayer({
      spoiledSegment: SPOILED, spoiling, spoiledTimes: Infinity, storage: NO_4K, before: watchPlayback,
    });
    try {
      await startPlayback(page);
      await expectState(page, testbed, `${spoiling}: the interruption is shown`,
        (text) => document.querySelector('.video-loading.is-error .loading-status')?.textContent === text, INTERRUPTED, 25000);
      const failures = await page.evaluate(() => window.__failures);
      const [stood] = failures;
      assert.ok(stood.at > 1, `${spoiling}: failed at ${stood.at} s`);
      assertRecoveredOnce(failures, spoiling);
      const state = await shown(page);
      assert.equal(state.button, 'play', `${spoiling}: the button over the failed element`);
      assert.equal(await page.evaluate(() => window.__pauseOverFailure), null, `${spoiling}: "pause" over the failed element`);
      await assertWentOnFrom(page, stood, `${spoiling}: before "try again"`);

      const retry = await markStand(page);
      await tryAgainMended(page, testbed);
      await expectState(page, testbed, `${spoiling}: "try again" plays on past the spoiled segment`, playedPast, 4.5, 20000);
      await assertWentOnFrom(page, { ...retry, at: stood.at }, `${spoiling}: after "try again"`);
      assert.equal(await page.$('.video-loading.is-error'), null, `${spoiling}: the error screen stays`);
    } finally {
      await close();
    }
  });
}

// The seconds the time display shows ("0:01 / 0:06" reads 1).
const displayedSeconds = (page) => page.evaluate(() => {
  const [, minutes, seconds] = /^(\d+):(\d\d) \//.exec(document.querySelector('.time-display').textContent) ?? [];
  return minutes === undefined ? null : Number(minutes) * 60 + Number(seconds);
});

// A segment spoiled until the provider mends it: "try again" meets it again
// and fails at the same place, which the page still shows as where the
// episode stands; once it comes whole, "try again" goes on from there. No
// attempt starts the episode over.
test('a segment spoiled until mended fails at its place on "try again" too, and the episode never starts over', async () => {
  const { page, testbed, close } = await openPlayer({
    spoiledSegment: SPOILED, spoiling: 'garbled', spoiledTimes: Infinity, storage: NO_4K, before: watchPlayback,
  });
  try {
    await startPlayback(page);
    const errorShown = (text) => document.querySelector('.video-loading.is-error .loading-status')?.textContent === text;
    await expectState(page, testbed, 'the interruption is shown', errorShown, INTERRUPTED, 25000);
    const failures = await page.evaluate(() => window.__failures);
    const [stood] = failures;
    assertRecoveredOnce(failures, 'before "try again"');
    const retry = await markStand(page);
    const failuresBefore = failures.length;
    await page.click('.video-loading.is-error button:has-text("try again")');
    await expectState(page, testbed, '"try again" meets the spoiled segment again',
      (count) => window.__failures.length > count, failuresBefore, 20000);
    await expectState(page, testbed, 'the interruption is shown again', errorShown, INTERRUPTED, 25000);
    const state = await shown(page);
    assert.equal(state.button, 'play', 'the button over the failed element');
    const displayed = await displayedSeconds(page);
    assert.ok(displayed >= Math.floor(stood.at - BACK_S), `the time display reads ${displayed} s; it failed at ${stood.at} s`);
    await assertWentOnFrom(page, { ...retry, at: stood.at }, 'after the first "try again"');
    assert.equal(await page.evaluate(() => window.__pauseOverFailure), null, '"pause" over the failed element');

    const mended = await markStand(page);
    await tryAgainMended(page, testbed);
    await expectState(page, testbed, '"try again" plays on past the mended segment', playedPast, 4.5, 20000);
    await assertWentOnFrom(page, { ...mended, at: stood.at }, 'after "try again" on the mended segment');
  } finally {
    await close();
  }
});

// --- the engine replaces the source (409) ------------------------------------

// The first request for the segment at 4-6 s is held until the episode plays
// past 2.5 s; the engine replaces the source meanwhile, so that its answer is
// a 409 and the player reloads the source mid-episode.
const staleMidEpisode = (context, testbed) => context.route(
  (url) => isRoute('resource')(url) && url.searchParams.get('resource') === '2' && !url.searchParams.has('master_resource'),
  async (route) => {
    const page = route.request().frame().page();
    await page.waitForFunction(() => document.querySelector('video').currentTime > 2.5, null, { timeout: 20000 }).catch(() => {});
    await markStand(page).catch(() => {});
    testbed.staleNow();
    await route.fallback().catch(() => {});
  },
  { times: 1 },
);

test('a source that goes stale mid-episode is reloaded, and the episode goes on from where it was', async () => {
  const { page, testbed, close } = await openPlayer({ before: watchPlayback, routes: staleMidEpisode });
  try {
    await startPlayback(page);
    await expectState(page, testbed, 'the source goes stale and is loaded anew', () => window.__mark !== undefined, null, 20000);
    await expectState(page, testbed, 'the reloaded source plays on to its end', playedPast, 5, 20000);
    assert.ok(masters(testbed).length > 1, 'the source was not reloaded');
    assert.ok(testbed.statuses.some(({ status }) => status === 409), 'no answer said 409');
    await assertWentOnFrom(page, await page.evaluate(() => window.__mark), 'after the reload');
  } finally {
    await close();
  }
});

// Once the episode ended at its end nothing loads; a quality chosen there
// asks for its playlist, which the engine, having replaced the source, refuses.
test('a source that goes stale after the episode ended at its end leaves it ended there, the card counting', async () => {
  const { page, testbed, close } = await openPlayer({ path: `${ANIME}&resume=4`, before: watchPlayback });
  try {
    await startPlayback(page);
    await page.waitForSelector('.player-next-episode-card', { timeout: 15000 });
    const { card } = await shown(page);
    testbed.staleNow();
    await pressControl(page, '.player-quality-selector .player-selector-selected');
    await page.click('.player-quality-options [role="option"]:has-text("108p")');
    await expectState(page, testbed, 'the source is reloaded', () => window.__nalvoStreamDiagnostics
      .some((entry) => entry.stage === 'hls_error' && entry.details.status === 409));
    await expectEndedCounting(page, testbed, card, 'after the reload');
    assert.ok(masters(testbed).length > 1, 'the source was not reloaded');
  } finally {
    await close();
  }
});

// The episode stays ended at its end, paused there with no spinner and no
// seek under way, while the up-next card goes on counting down from `from`
// ("playing in 9s") by two seconds.
async function expectEndedCounting(page, testbed, from, what) {
  const seconds = Number(/(\d+)s/.exec(from)[1]);
  await expectState(page, testbed, `${what}: the up-next card goes on counting from ${from}`, (left) => {
    const text = document.querySelector('.player-next-episode-card small')?.textContent;
    return text !== undefined && Number(/(\d+)s/.exec(text)?.[1]) <= left;
  }, seconds - 2, 6000);
  const state = await shown(page);
  const duration = await page.evaluate(() => document.querySelector('video').duration);
  assert.equal(state.status, 'ended', `${what}: ${JSON.stringify(state)}`);
  assert.ok(state.at >= duration - 1.5, `${what}: stands at ${state.at} s of ${duration} s`);
  assert.ok(state.paused && !state.seeking && !state.spinner, `${what}: ${JSON.stringify(state)}`);
}

// --- hls.js attaches the element anew ----------------------------------------

// hls.js's recovery from a media error detaches the element and attaches it
// again, which starts it over at 0:00 on a fresh media source.
const RECOVERIES = [
  {
    name: 'while playing',
    prepare: async (page) => reachTime(page, 2),
    // Playing on, a second and a half past where it stood.
    settled: (at) => {
      const video = document.querySelector('video');
      return video.ended || (!video.paused && video.currentTime > at + 1.5);
    },
  },
  {
    name: 'while paused',
    prepare: async (page) => {
      await reachTime(page, 2);
      await blur(page);
      await page.keyboard.press('k');
      await page.waitForFunction(() => document.querySelector('video').paused);
    },
    // Paused where it stood, its frame shown, no spinner.
    settled: (at) => {
      const video = document.querySelector('video');
      return video.paused && !video.seeking && video.readyState >= 2 && Math.abs(video.currentTime - at) < 0.3
        && !document.querySelector('.video-loading[role="status"]');
    },
  },
];

for (const { name, prepare, settled } of RECOVERIES) {
  test(`a media error's recovery ${name} goes on from where the episode stood`, async () => {
    const { page, testbed, close } = await openPlayer({ before: watchPlayback });
    try {
      await startPlayback(page);
      await prepare(page);
      const stand = await markStand(page);
      await page.evaluate(() => window.__nalvoPlayer.state.source.hls.recoverMediaError());
      await expectState(page, testbed, `${name}: settles where it stood (${stand.at.toFixed(2)} s)`, settled, stand.at, 15000);
      await assertWentOnFrom(page, stand, name);
      if (name === 'while paused') {
        await page.waitForTimeout(500);
        assert.ok(await page.evaluate(settled, stand.at), `${name}: left its place: ${JSON.stringify(await shown(page))}`);
      }
    } finally {
      await close();
    }
  });
}

// --- a pause while a seek waits for its data ---------------------------------

// Every segment past the first comes 3 s after it is asked for, as from a
// provider on a slow link: a seek to 3 s finds nothing there for a while.
const SLOW_MS = 3000;
const slowSegments = (context) => context.route(
  (url) => isRoute('resource')(url) && Number(url.searchParams.get('resource')) >= 1,
  async (route) => {
    await new Promise((resolve) => { setTimeout(resolve, SLOW_MS); });
    // The page may have given up on the request meanwhile.
    await route.fallback().catch(() => {});
  },
);

const holdsAt = (page, seconds) => page.evaluate((at) => {
  const { buffered } = document.querySelector('video');
  for (let i = 0; i < buffered.length; i++) if (buffered.start(i) <= at && buffered.end(i) > at) return true;
  return false;
}, seconds);

// Paused at `target` with its frame, not seeking, no spinner, the button
// offering to play.
const landedPaused = (target) => {
  const video = document.querySelector('video');
  return video.paused && !video.seeking && video.readyState >= 2 && Math.abs(video.currentTime - target) < 0.3
    && !document.querySelector('.video-loading[role="status"]')
    && document.querySelector('button[data-tv-start]').getAttribute('aria-label') === 'play';
};

test('a pause pressed while a seek waits for its data lands paused at the seek\'s target', async () => {
  const { page, testbed, close } = await openPlayer({ before: watchPlayback, routes: slowSegments });
  try {
    await startPlayback(page);
    await reachTime(page, 0.3);
    assert.equal(await holdsAt(page, 3), false, '3 s is buffered before the seek');
    await blur(page);
    await page.keyboard.press('5');
    await page.waitForTimeout(100);
    await page.keyboard.press('k');
    await expectState(page, testbed, 'lands paused at 3 s with its frame', landedPaused, 3, 15000);
    assert.equal(await holdsAt(page, 3), true, 'the data at 3 s');
    // And stays there.
    await page.waitForTimeout(500);
    assert.ok(await page.evaluate(landedPaused, 3), `left its place: ${JSON.stringify(await shown(page))}`);
  } finally {
    await close();
  }
});

// WebKitGTK's element (the program's window), sought while it plays to where
// it holds nothing, pauses itself as it starts seeking there, saying "pause"
// with no frame to show, and turns itself to playing as the seek lands: on a
// busy machine that pause comes before a key pressed a moment after the
// seek, which the page then took for a play.
function pausesItselfWhileSeeking() {
  const property = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
  const { pause, play } = HTMLMediaElement.prototype;
  const holds = (element, at) => {
    for (let i = 0; i < element.buffered.length; i++) {
      if (element.buffered.start(i) <= at && element.buffered.end(i) > at) return true;
    }
    return false;
  };
  Object.defineProperty(HTMLMediaElement.prototype, 'currentTime', {
    configurable: true,
    get() {
      return property.get.call(this);
    },
    set(value) {
      const playing = !this.paused && !holds(this, value);
      property.set.call(this, value);
      if (!playing) return;
      // Paused by itself once it stands with no frame to show, playing
      // again as the seek lands, before anyone hears that it did.
      this.addEventListener('seeking', () => {
        if (this.readyState >= 2) return;
        pause.call(this);
        const landed = (event) => {
          if (event.target !== this || this.seeking) return;
          document.removeEventListener('timeupdate', landed, true);
          play.call(this).catch(() => {});
        };
        document.addEventListener('timeupdate', landed, true);
      }, { once: true });
    },
  });
}

test('a pause pressed while an element that pauses itself during a seek waits for its data lands paused at the target', async () => {
  const { page, testbed, close } = await openPlayer({ before: pausesItselfWhileSeeking, routes: slowSegments });
  try {
    await startPlayback(page);
    await reachTime(page, 0.3);
    await blur(page);
    await page.keyboard.press('5');
    await page.waitForTimeout(100);
    await page.keyboard.press('k');
    await expectState(page, testbed, 'lands paused at 3 s with its frame', landedPaused, 3, 15000);
    await page.waitForTimeout(1000);
    assert.ok(await page.evaluate(landedPaused, 3), `left its place: ${JSON.stringify(await shown(page))}`);
  } finally {
    await close();
  }
});

// A settled page: playing with data ahead, or paused with a frame and no
// spinner; in either, no seek under way and no error.
function settledPage() {
  const video = document.querySelector('video');
  if (!video || video.seeking || video.error) return false;
  if (!video.paused) return video.readyState >= 3;
  return video.readyState >= 2 && !document.querySelector('.video-loading[role="status"]');
}

// Each press may come while the page still loads (before the source, before
// the duration) or while the seek of the one before is under way. As the
// stream comes, the race goes wrong only now and then: the page is opened
// several times. An engine that holds the master playlist back until the
// last key is in has every key come before the element has anything.
const BURST = ['l', 'l', '5', 'Space', 'k', 'ArrowRight', 'm', 'j'];
const BURSTS = [
  { name: 'as the stream comes', runs: 8, slowEngine: false },
  { name: 'before the engine answers', runs: 2, slowEngine: true },
];

// The master playlist held until `release()`.
function holdMaster() {
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  const routes = (context) => context.route((url) => isRoute('anikoto')(url), async (route) => {
    await released;
    await route.fallback().catch(() => {});
  });
  return { routes, release };
}

for (const { name, runs, slowEngine } of BURSTS) {
  test(`keys pressed one after another while the page loads leave it settled (${name})`, async () => {
    const stuck = [];
    for (let run = 1; run <= runs; run += 1) {
      const held = holdMaster();
      const { page, testbed, close } = await openPlayer({ before: watchPlayback, routes: slowEngine ? held.routes : undefined });
      try {
        for (const key of BURST) {
          await page.keyboard.press(key);
          await page.waitForTimeout(60);
        }
        held.release();
        await page.waitForFunction(settledPage, null, { timeout: 10000 }).catch(async () => {
          stuck.push({ run, ...(await shown(page)), refused: testbed.statuses.filter(({ status }) => status !== 200).length });
        });
      } finally {
        held.release();
        await close();
      }
    }
    const seen = stuck.map((state) => JSON.stringify(state)).join('\n');
    assert.equal(stuck.length, 0, `unsettled after ${BURST.join(' ')} in ${stuck.length} of ${runs} runs:\n${seen}`);
  });
}

// --- a new source of the same episode ----------------------------------------

// Another tab of the app (a second page of the same origin) changes the
// quality setting: the player page hears of it through a "storage" event,
// and from "auto" (which asks for 4k where there is one) to "720p" its
// source changes.
async function changeQualityElsewhere({ context, origin }) {
  const other = await context.newPage();
  await other.goto(`${origin}/harness.html`);
  await other.evaluate(() => localStorage.setItem('animePreferredQuality', '720p'));
  return other;
}

// The new source's stream information (asked for without a preferred
// quality, the old one's asked for "auto"), held until `release()`, as an
// engine slow to answer holds it; `asked` settles once the page asked for it.
function holdNewInformation() {
  let release;
  let asked;
  const released = new Promise((resolve) => { release = resolve; });
  const seen = new Promise((resolve) => { asked = resolve; });
  const routes = (context) => context.route(
    (url) => isRoute('info')(url) && !url.searchParams.has('preferred_quality') && !url.searchParams.has('discover_quality'),
    async (route) => {
      asked();
      await released;
      await route.fallback().catch(() => {});
    },
  );
  return { routes, asked: seen, release };
}

// "5" 150 ms after the other tab's change: the page hears of it a few tens
// of milliseconds after the write, and the key comes while the new source
// gets going. An engine slow to answer the new source's information keeps
// the key before it, while the page knows no duration of the new source.
const AFTER_CHANGE = [
  { name: '150 ms after the quality setting changed in another tab', slowEngine: false },
  { name: 'while the engine is slow to answer for the new source of a quality setting changed in another tab', slowEngine: true },
];

for (const { name, slowEngine } of AFTER_CHANGE) {
  test(`a seek asked for ${name} lands where asked`, async () => {
    const held = holdNewInformation();
    const opened = await openPlayer({ before: watchPlayback, routes: slowEngine ? held.routes : undefined });
    const { page, testbed, close } = opened;
    try {
      await startPlayback(page);
      await reachTime(page, 0.5);
      await page.evaluate(() => {
        window.__seeked = [];
        document.querySelector('video').addEventListener('seeked', (event) => window.__seeked.push(event.target.currentTime));
      });
      await changeQualityElsewhere(opened);
      if (slowEngine) await held.asked;
      else await page.waitForTimeout(150);
      await blur(page);
      await page.keyboard.press('5');
      await page.waitForTimeout(100);
      held.release();
      await expectState(page, testbed, `${name}: "5" lands at 3 s`, (near) => {
        const video = document.querySelector('video');
        return window.__seeked.some((at) => Math.abs(at - 3) < near) && !video.seeking && video.currentTime > 3 - near;
      }, NEAR_S, 15000);
      const landed = await markStand(page);
      await expectState(page, testbed, `${name}: plays on from 3 s`, playedPast, 4.5, 15000);
      await assertWentOnFrom(page, landed, `${name}: after landing at 3 s`);
    } finally {
      held.release();
      await close();
    }
  });
}

test('the quality setting changed in another tab while the up-next card counts leaves the episode ended at its end', async () => {
  const opened = await openPlayer({ path: `${ANIME}&resume=4`, before: watchPlayback });
  const { page, testbed, close } = opened;
  try {
    await startPlayback(page);
    await page.waitForSelector('.player-next-episode-card', { timeout: 15000 });
    const { card } = await shown(page);
    await changeQualityElsewhere(opened);
    await expectEndedCounting(page, testbed, card, 'after the setting changed');
  } finally {
    await close();
  }
});
