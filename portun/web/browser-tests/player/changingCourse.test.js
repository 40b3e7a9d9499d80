// Language, audio and episode changes as a viewer makes them: what the
// address asks for, what the error screen still offers, and where the
// position of the episode left behind is kept.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createEngineForwarder, startEngineTestbed } from '../support/engineTestbed.js';
import {
  ANIME, STREAMS, infoRequests, needsTestbed, openPlayer, reachTime, startPlayback,
} from '../support/playerPage.js';
import { serveFolder } from '../support/server.js';
import { openPage, session } from '../support/session.js';
import { isRoute } from '../support/streamTestbed.js';

const JAPANESE = JSON.stringify({ language: 'ja', label: 'japanese', role: 'main' });
const ENGLISH = JSON.stringify({ language: 'en', label: 'english', role: 'main' });

async function chooseLanguage(page, language) {
  await page.mouse.move(400, 300);
  await page.click('.player-language-selector .player-selector-selected');
  await page.click(`.player-language-selector .player-option:has-text("${language}")`);
}

test("the address's sub or dub wins over the stored audio preference", async () => {
  const { page, testbed, close } = await openPlayer({ storage: { 'nalvo-anime-audio': ENGLISH } });
  try {
    await startPlayback(page);
    assert.deepEqual(infoRequests(testbed).map((url) => url.searchParams.get('language')), ['sub']);
    assert.equal(new URL(page.url()).searchParams.get('language'), 'sub');
  } finally {
    await close();
  }
});

test('the error screen keeps the sub/dub menu, and choosing sub there plays', async () => {
  const { page, close } = await openPlayer({
    path: ANIME.replace('language=sub', 'language=dub'),
    unavailable: (url) => url.searchParams.get('language') === 'dub',
  });
  try {
    const error = await page.waitForSelector('.video-loading.is-error .loading-status', { timeout: 20000 });
    assert.match(await error.textContent(), /unavailable from all providers/);
    await chooseLanguage(page, 'sub');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('language') === 'sub');
    await startPlayback(page);
    await reachTime(page, 0.5);
    assert.equal(await page.$('.video-loading.is-error'), null);
  } finally {
    await close();
  }
});

// The engine marks a dub that every provider lacks: the episode is not gone,
// and the error screen says so and offers the sub.
test('a dub that no provider has is named as such, and "play sub" plays the sub', async () => {
  const { page, close } = await openPlayer({
    path: ANIME.replace('language=sub', 'language=dub'),
    storage: { animePreferredQuality: '720p' },
    unavailable: (url) => url.searchParams.get('language') === 'dub',
    async routes(context) {
      await context.route((url) => isRoute('info')(url) && url.searchParams.get('language') === 'dub', (route) => route.fulfill({
        status: 404, contentType: 'text/plain; charset=utf-8', body: 'this episode is unavailable from all providers... /ᐠ - ˕ -マ',
        headers: { 'x-error-class': 'dub-unavailable', 'cache-control': 'no-store' },
      }));
    },
  });
  try {
    const words = "this episode's dub is unavailable from all providers; try sub... /ᐠ - ˕ -マ";
    await page.waitForFunction((text) => document.querySelector('.video-loading.is-error .loading-status')?.textContent === text,
      words, { timeout: 20000 });
    await page.click('.video-loading.is-error button:has-text("play sub")');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('language') === 'sub');
    await startPlayback(page);
    await reachTime(page, 0.5);
    assert.equal(await page.$('.video-loading.is-error'), null);
  } finally {
    await close();
  }
});

// The same through the real engine, whose one provider (megaplay, on its
// fake) has the episode in the sub only.
test('through the engine, a dub that its one provider lacks offers the sub, which plays', needsTestbed(), async () => {
  const engine = await startEngineTestbed({ args: ['--provider', 'megaplay'] });
  const site = await serveFolder((await session()).folder, { engine: createEngineForwarder(engine) });
  const { page, close } = await openPage({ site: site.origin });
  try {
    await page.goto(`${site.origin}/${ANIME.replace('language=sub', 'language=dub')}`);
    const error = await page.waitForSelector('.video-loading.is-error .loading-status', { timeout: 30000 });
    await page.waitForFunction(() => document.querySelector('.video-loading.is-error .loading-status')?.textContent.includes('dub'));
    assert.equal(await error.textContent(), "this episode's dub is unavailable from all providers; try sub... /ᐠ - ˕ -マ");
    await page.click('.video-loading.is-error button:has-text("play sub")');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('language') === 'sub');
    await startPlayback(page);
    await reachTime(page, 0.5);
    assert.equal(await page.$('.video-loading.is-error'), null);
  } finally {
    await close();
    await site.close();
    await engine.close();
  }
});

test('after sub → dub the English audio plays, though Japanese was the stored choice', async () => {
  const { page, close } = await openPlayer({ storage: { 'nalvo-anime-audio': JAPANESE } });
  try {
    await startPlayback(page);
    await page.waitForFunction(() => window.__nalvoPlayer.state.source?.hls?.audioTracks.length === 2);
    assert.equal(await page.evaluate(() => window.__nalvoPlayer.state.source.hls.audioTrack), 0);
    await chooseLanguage(page, 'dub');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('language') === 'dub');
    await page.waitForFunction(() => window.__nalvoPlayer.state.source?.hls?.audioTracks.length === 2
      && document.querySelector('video').readyState >= 2);
    assert.equal(await page.evaluate(() => window.__nalvoPlayer.state.source.hls.audioTrack), 1);
  } finally {
    await close();
  }
});

const resumeTimes = (page) => page.evaluate(() => Object.fromEntries(Object.keys(localStorage)
  .filter((key) => key.startsWith('nalvo-resume-anikoto-'))
  .map((key) => [key.replace(/^.*-(\d+)-(sub|dub)$/, '$1'), JSON.parse(localStorage.getItem(key)).currentTime])));

test('changing the episode in place keeps the old position under the old episode, and the new one starts at 0', async () => {
  const { page, close } = await openPlayer({ path: ANIME.replace('episode_count=2', 'episode_count=3') });
  try {
    await startPlayback(page);
    await reachTime(page, 1.5);
    await page.evaluate(() => document.querySelector('video').pause());
    await page.waitForFunction(() => window.__nalvoPlayer.view.media.paused);
    const left = await page.evaluate(() => document.querySelector('video').currentTime);
    await page.mouse.move(400, 300);
    await page.click('.player-episode-control .player-selector-selected');
    await page.waitForFunction(() => document.querySelectorAll('.player-episode-panel .episode-picker-btn').length === 3);
    await page.locator('.player-episode-panel .episode-picker-btn', { hasText: /^3$/ }).click();
    await page.waitForFunction(() => window.__nalvoPlayer.view.confirmedEpisode === 3 && !document.querySelector('video').seeking);
    const times = await resumeTimes(page);
    assert.equal(times['1'], left);
    assert.ok(!(times['3'] > 0.5), `episode 3 saved at ${times['3']}`);
    assert.ok(await page.evaluate(() => document.querySelector('video').currentTime) < 0.5);
    const progress = await page.evaluate(() => JSON.parse(localStorage.getItem('nalvo-anime-progress')));
    assert.ok(!progress.some((entry) => entry.episode === 3 && entry.currentTime > 0.5), JSON.stringify(progress));
    // Picked while paused, it waits on its first frame like any paused
    // episode: no spinner says it is loading, and "k" plays it.
    await page.waitForFunction(() => document.querySelector('video').readyState >= 2);
    await page.waitForFunction(() => !document.querySelector('.player-spinner'), undefined, { timeout: 3000 });
    assert.equal(await page.evaluate(() => document.querySelector('video').paused), true);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('k');
    await reachTime(page, 0.5);
  } finally {
    await close();
  }
});

async function pickEpisode(page, episode) {
  await page.mouse.move(400, 300);
  await page.click('.player-episode-control .player-selector-selected');
  await page.waitForFunction(() => document.querySelectorAll('.player-episode-panel .episode-picker-btn').length === 3);
  await page.locator('.player-episode-panel .episode-picker-btn', { hasText: new RegExp(`^${episode}$`) }).click();
}

// Episode 3 is on its way somewhere (a key's seek, or its resume) while its
// data there is held back, and the viewer picks episode 2 meanwhile: where
// episode 3 was going is none of episode 2's business.
test('an episode picked while the one before is still on its way somewhere starts at its own start and plays', async () => {
  const third = ANIME.replace('episode=1', 'episode=3').replace('episode_count=2', 'episode_count=3');
  const rows = [
    ['"5" while playing', third, async (page) => {
      await startPlayback(page);
      await reachTime(page, 0.3);
      await page.evaluate(() => document.activeElement?.blur());
      await page.keyboard.press('5');
      await page.waitForFunction(() => document.querySelector('video').seeking);
    }],
    ['a resume still loading', `${third}&resume=5`, async (page, asked) => {
      await asked;
    }],
  ];
  for (const [name, path, goSomewhere] of rows) {
    let release;
    let asked;
    const held = new Promise((resolve) => { release = resolve; });
    const heldAsked = new Promise((resolve) => { asked = resolve; });
    const { page, close } = await openPlayer({
      path,
      // Everything of episode 3 past its first segment.
      routes: (context) => context.route((url) => url.searchParams.get('episode') === '3' && Number(url.searchParams.get('resource')) >= 1,
        async (route) => {
          asked();
          await held;
          await route.fallback();
        }),
    });
    try {
      await goSomewhere(page, heldAsked);
      await page.evaluate(() => {
        window.__picked = [];
        for (const name of ['seeking', 'timeupdate']) {
          document.addEventListener(name, (event) => window.__picked.push(event.target.currentTime), true);
        }
      });
      await pickEpisode(page, 2);
      await page.waitForFunction(() => new URL(location.href).searchParams.get('episode') === '2'
        && window.__nalvoPlayer.view.confirmedEpisode === 2 && !document.querySelector('video').paused
        && document.querySelector('video').currentTime > 0.5, undefined, { timeout: 10000 });
      // From the first frame of episode 2 on (the first reading past the
      // moment its source came), no position of episode 3's.
      const { at, picked } = await page.evaluate(() => ({ at: document.querySelector('video').currentTime, picked: window.__picked }));
      assert.ok(at < 2.5, `${name}: episode 2 plays at ${at} s`);
      const start = picked.findIndex((seconds) => seconds < 0.5);
      assert.ok(start >= 0 && picked.slice(start).every((seconds) => seconds < 2.5), `${name}: positions ${picked}`);
      assert.equal(await page.$('.player-next-episode-card'), null, name);
    } finally {
      release();
      await close();
    }
  }
});

// Opened paused on its first frame, before the last segment has come (held
// back 1.5 s where the stream testbed serves it), and sent to 90 % (5.4 s):
// the end is not buffered when the seek lands. `scripts`: more init scripts.
async function landedNearTheEnd(open, scripts = []) {
  const { page, close } = await open({
    before: () => document.addEventListener('playing', (event) => {
      event.target.pause();
      window.pausedOnFirstFrame = true;
    }, { capture: true, once: true }),
  });
  try {
    for (const script of scripts) await page.addInitScript(script);
    await page.route((url) => url.searchParams.get('resource') === '2', async (route) => {
      await new Promise((resolve) => { setTimeout(resolve, 1500); });
      await route.fallback();
    });
    await page.reload();
    await page.waitForFunction(() => window.pausedOnFirstFrame && document.querySelector('video').paused
      && document.querySelector('video').readyState >= 2 && !window.__nalvoPlayer.playWanted());
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press('9');
    await page.waitForFunction(() => document.querySelector('video').currentTime > 5 && !document.querySelector('video').seeking);
  } catch (error) {
    await close();
    throw error;
  }
  return { page, close };
}

async function playsToItsEndAndUpNextComes(page) {
  await page.keyboard.press('k');
  await page.waitForFunction(() => document.querySelector('video').ended, undefined, { timeout: 15000 });
  await page.waitForSelector('.player-next-episode-card');
}

for (const { name, open, options } of STREAMS) {
  test(`paused, sent near the end and played again, the episode ends and up next comes (${name})`, options, async () => {
    const { page, close } = await landedNearTheEnd(open);
    try {
      await playsToItsEndAndUpNextComes(page);
    } finally {
      await close();
    }
  });
}

// A machine where a play takes effect only about a second later. As in the
// browser, a pause before the play took effect cancels it.
function slowPlayOnceFirstFramePaused() {
  const { play, pause } = HTMLMediaElement.prototype;
  let pauses = 0;
  HTMLMediaElement.prototype.pause = function countedPause() {
    pauses += 1;
    return pause.call(this);
  };
  HTMLMediaElement.prototype.play = function slowPlay() {
    if (!window.pausedOnFirstFrame) return play.call(this);
    const pausesBefore = pauses;
    return new Promise((resolve) => { setTimeout(resolve, 950); }).then(() => {
      if (pauses !== pausesBefore) throw new DOMException('The play() request was interrupted by a call to pause().', 'AbortError');
      return play.call(this);
    });
  };
}

// The same, played a moment after it landed, on a machine slow to start
// playing: the player's once-a-second look at the element comes in between
// and must not take it, still standing there, for the end of the episode
// (its pause would cancel the play).
test('paused near the end and played, an element slow to start plays to its own end and up next comes', async () => {
  const { page, close } = await landedNearTheEnd(openPlayer, [slowPlayOnceFirstFramePaused]);
  try {
    await page.waitForTimeout(1200);
    await playsToItsEndAndUpNextComes(page);
  } finally {
    await close();
  }
});
