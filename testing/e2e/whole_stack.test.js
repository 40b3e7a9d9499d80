// A viewer's evening in chromium against the real app (e2e_test.sh starts it
// and the fake world, and runs this inside the app's network namespace):
//
//   node whole_stack.test.js --address <the printed address> --shots <folder> [--short] [--outage <file>]
//
// open the address the app printed, as a user does (it hands the browser the
// launch secret and leads to the catalogue), search the catalogue for the series, open it, pick episode 1, play it past
// five seconds, switch quality and subtitles, and (unless --short) let the
// episode end and go on to episode 2; then find the movie, play it, switch
// its audio and subtitles, seek, and come back to it after a reload; find
// the show, pick its second episode and play it; and drive that player as a
// remote control does in TV mode, leaving it with Back; and, given the fake
// world's outage file, play the show's first episode through a few seconds
// in which the media origin answers nothing but 503. Nothing in the page
// is stubbed: every request goes to the app, and from it to the fakes.
import assert from 'node:assert/strict';
import { readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { parseArgs } from 'node:util';
import { launchChromium } from '../../portun/web/browser-tests/support/session.js';

const { values: options } = parseArgs({
  options: {
    address: { type: 'string' }, shots: { type: 'string' }, short: { type: 'boolean', default: false }, outage: { type: 'string' },
  },
});
assert.ok(options.address, '--address names the address the app printed');
options.origin = new URL(options.address).origin;
const SERIES = 'Lanterns of Evenfall';
const MOVIE = { id: '7101', title: 'Harbor Lights' };
const SHOW = { id: '7202', title: 'The Quiet Orchard' };
// Generous: a cold start resolves the source, checks it and fills segments.
const LONG = { timeout: 60000 };

// The page may reach only the app itself: every name but the app's loopback
// address resolves to nothing. Blocked in the resolver, not by intercepting
// requests: interception turns the browser's cache off, and chromium then
// sends every request with "Cache-Control: no-cache", which the engine
// rightly answers from upstream, never from its caches.
const ONLY_THE_APP = `--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE ${new URL(options.origin).hostname}`;

let browser;
let page;
const failedRequests = [];
// Failures while the media origin is away are the outage's, not the app's.
let outageOn = false;
const outageFailures = [];
const outsideAnswers = [];
before(async () => {
  browser = await launchChromium([ONLY_THE_APP]);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  await page.goto(options.address);
  assert.equal(page.url(), `${options.origin}/`, 'the printed address leads to the catalogue');
  page.on('response', (response) => {
    // The page's own object URLs ("blob:<origin>/...") belong to the app too.
    if (new URL(response.url()).origin !== new URL(options.origin).origin) outsideAnswers.push(response.url());
    if (response.status() >= 500) (outageOn ? outageFailures : failedRequests).push(`${response.status()} ${response.url()}`);
  });
});
after(async () => {
  await browser?.close();
});

async function shot(name) {
  if (options.shots) await page.screenshot({ path: join(options.shots, `${name}.png`) });
}

// Each step leaves a picture of where it stopped when it fails.
function step(name, body) {
  return async () => {
    try {
      await body();
    } catch (error) {
      await shot(`failed-${name}`).catch(() => {});
      throw error;
    }
  };
}

const video = (read, arg) => page.evaluate(read, arg);
const reachTime = (seconds) => page.waitForFunction((t) => document.querySelector('video')?.currentTime > t, seconds, LONG);

async function startPlayback() {
  await page.waitForFunction(() => !document.querySelector('video')?.paused
    || window.__nalvoStreamDiagnostics?.some((e) => e.stage === 'autoplay_blocked' || e.stage === 'playback_rejected'), null, LONG);
  if (await video(() => document.querySelector('video').paused)) await page.click('button[aria-label="play"]');
}

const requested = (pattern) => page.waitForFunction((source) => performance.getEntriesByType('resource')
  .some((e) => new RegExp(source).test(e.name)), pattern.source, LONG);
const captionShows = (pattern) => page.waitForFunction((source) => new RegExp(source)
  .test(document.querySelector('.player-caption-stack')?.textContent ?? ''), pattern.source, LONG);

// Searches the catalogue for `text` and opens the first card from the
// keyboard: the grid is a canvas, and Enter opens its focused card.
async function openFirstFound(text, searchRoute) {
  await page.goto(`${options.origin}/index.html`);
  await page.waitForSelector('#catalog-search');
  await page.fill('#catalog-search', text);
  await requested(searchRoute);
  await page.waitForFunction(() => !document.querySelector('.no-results') && document.querySelector('.catalog-canvas')
    && !/searching/.test(document.body.textContent), null, LONG);
  await page.focus('.catalog-canvas');
  await page.keyboard.press('Enter');
}

const playerParams = async () => Object.fromEntries(new URL(page.url()).searchParams);
const focusedLabel = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? '');

test('the catalogue search finds the series and its picker lists its episodes', step('search', async () => {
  await page.goto(`${options.origin}/index.html`);
  await page.waitForSelector('#catalog-search');
  await page.fill('#catalog-search', 'lanterns');
  // The search has answered once the page stops saying so and the grid is drawn.
  await page.waitForFunction(() => !document.querySelector('.no-results') && document.querySelector('.catalog-canvas')
    && !/searching/.test(document.body.textContent), null, LONG);
  await shot('catalogue');
  await page.click('.catalog-canvas', { position: { x: 20, y: 20 } });
  await page.waitForSelector('.episode-picker-modal.modal-visible');
  assert.equal(await page.textContent('.episode-picker-modal h2'), SERIES);
  await page.waitForFunction(() => document.querySelectorAll('.episode-picker-modal .episode-picker-btn').length === 3, null, LONG);
  await shot('picker');
  await Promise.all([page.waitForURL(/player\.html/), page.click('.episode-picker-modal .episode-picker-btn >> nth=0')]);
  const params = new URL(page.url()).searchParams;
  assert.deepEqual(['anilist_id', 'mal_id', 'episode'].map((key) => params.get(key)), ['4242', '4343', '1']);
}));

test('episode 1 plays through the engine, in the other quality and with either subtitle track', step('play', async () => {
  await startPlayback();
  await reachTime(0.5);
  // Held still while the menus change, so the six-second episode cannot end
  // under them, and at 1 s, inside the first cue of both subtitle tracks:
  // where the pause itself lands depends on how busy the machine is, and
  // between two cues no caption shows.
  await video(() => {
    const element = document.querySelector('video');
    element.pause();
    element.currentTime = 1;
  });
  await page.waitForFunction(() => {
    const element = document.querySelector('video');
    return !element.seeking && element.readyState >= 2 && Math.abs(element.currentTime - 1) < 0.1;
  }, null, LONG);

  await page.click('.player-quality-selector .player-selector-selected');
  const qualities = await page.$$eval('.player-quality-options [role="option"]', (o) => o.map((x) => x.textContent));
  assert.ok(qualities.some((q) => q.startsWith('360p')) && qualities.some((q) => q.startsWith('240p')), qualities.join());
  await page.click('.player-quality-options [role="option"]:has-text("240p")');
  await page.waitForFunction(() => {
    const player = window.__nalvoPlayer.state.source.hls;
    return player.manualLevel >= 0 && player.levels[player.manualLevel].height === 240;
  });
  assert.match(await page.textContent('.player-quality-selector .player-selector-selected'), /240p/);

  // Subtitles: the SRT track as WebVTT from the engine, then the ASS one.
  await page.click('button[aria-label="subtitles"]');
  const labels = await page.$$eval('.player-subtitle-options [role="option"]', (o) => o.map((x) => x.textContent));
  assert.deepEqual(labels, ['off', 'english (cc)', 'japanese (cc)']);
  await page.click('.player-subtitle-options [role="option"]:has-text("english")');
  await page.waitForFunction(() => /Hello from the testbed|A second line/
    .test(document.querySelector('.player-caption-stack')?.textContent ?? ''), null, LONG);
  await page.click('button[aria-label="subtitles"]');
  await page.click('.player-subtitle-options [role="option"]:has-text("japanese")');
  await page.waitForFunction(() => /こんにちは|Second line/
    .test(document.querySelector('.player-caption-stack')?.textContent ?? ''), null, LONG);
  await shot('subtitles');

  await page.click('button[aria-label="play"]');
  await reachTime(5);
  await shot('five-seconds');
  const stages = await page.evaluate(() => window.__nalvoStreamDiagnostics.map((entry) => entry.stage));
  for (const stage of ['manifest_ready', 'first_segment', 'first_playable_frame']) assert.ok(stages.includes(stage), stage);
}));

test('at its end episode 1 offers episode 2, which plays', { skip: options.short }, step('next', async () => {
  const card = await page.waitForSelector('.player-next-episode-card', LONG);
  assert.match(await card.textContent(), /episode 2/);
  await page.click('.player-next-episode-card button.is-primary');
  await page.waitForFunction(() => /ep 2/.test(document.querySelector('.player-episode-control .player-selector-selected')?.textContent ?? ''), null, LONG);
  await page.waitForFunction(() => performance.getEntriesByType('resource')
    .some((e) => /\/stream\/anikoto\?.*episode=2/.test(e.name)), null, LONG);
  await startPlayback();
  await reachTime(2);
  await shot('episode-2');
}));

test('the movie plays, in its other audio language and with either subtitle track, and seeks', { skip: options.short }, step('movie', async () => {
  await openFirstFound('harbor', /\/api\/watch\/search\?type=movie&q=harbor/);
  await page.waitForURL(/player\.html\?.*media_type=movie/);
  const params = await playerParams();
  assert.deepEqual([params.media_type, params.tmdb_id, params.title], ['movie', MOVIE.id, MOVIE.title]);
  await startPlayback();
  await reachTime(0.5);

  // The audio changes while the movie plays, as a viewer changes it; the
  // menu names the rendition once hls.js has switched to it.
  assert.equal(await page.textContent('.player-audio-selector .player-selector-selected'), 'english');
  await page.click('.player-audio-selector .player-selector-selected');
  await page.click('.player-audio-options [role="option"]:has-text("japanese")');
  await page.waitForFunction(() => {
    const { hls } = window.__nalvoPlayer.state.source;
    return hls.audioTracks[hls.audioTrack]?.lang === 'ja'
      && document.querySelector('.player-audio-selector .player-selector-selected')?.textContent === 'japanese';
  }, null, LONG);
  // Held at 1 s while the subtitles change, so the six seconds cannot end
  // under them, inside the first cue of both tracks (which starts at 0.5 s).
  await video(() => {
    const media = document.querySelector('video');
    media.pause();
    media.currentTime = 1;
  });

  await page.click('button[aria-label="subtitles"]');
  await page.click('.player-subtitle-options [role="option"]:has-text("english")');
  await captionShows(/Hello from the testbed|A second line/);
  await page.click('button[aria-label="subtitles"]');
  await page.click('.player-subtitle-options [role="option"]:has-text("japanese")');
  await captionShows(/こんにちは|Second line/);

  // "5" jumps to half the six seconds, from the page's own keys.
  await page.focus('.player-video');
  await page.keyboard.press('5');
  await page.waitForFunction(() => {
    const media = document.querySelector('video');
    return !media.seeking && Math.abs(media.currentTime - 3) < 0.25;
  }, null, LONG);
  await shot('movie-seeked');
}));

test('after a reload the movie resumes where it stood and plays on', { skip: options.short }, step('resume', async () => {
  const stood = await video(() => document.querySelector('video').currentTime);
  // Where playback starts is read from the media element's own events: by
  // the time the test looks at the clock, playback has moved on.
  await page.addInitScript(() => {
    window.startPositions = [];
    document.addEventListener('seeking', (event) => window.startPositions.push(event.target.currentTime), true);
    document.addEventListener('playing', (event) => window.startPositions.push(event.target.currentTime), { capture: true, once: true });
  });
  await page.reload();
  await page.waitForFunction(() => document.querySelector('video')?.readyState >= 1 && !document.querySelector('video').seeking
    && window.startPositions.length > 0, null, LONG);
  const starts = await page.evaluate(() => window.startPositions);
  const started = starts.find((time) => time > 0.3) ?? starts[0];
  assert.ok(Math.abs(started - stood) < 0.5, `stood at ${stood}, started at ${starts}`);
  await startPlayback();
  await reachTime(stood + 1);
  // The audio chosen before the reload is the movie's again.
  await page.waitForFunction(() => {
    const { hls } = window.__nalvoPlayer.state.source;
    return hls.audioTracks[hls.audioTrack]?.lang === 'ja';
  }, null, LONG);
  await shot('movie-resumed');
}));

test("the show's picker lists its season and its second episode plays", { skip: options.short }, step('show', async () => {
  await openFirstFound('orchard', /\/api\/watch\/search\?type=tv&q=orchard/);
  await page.waitForSelector('.episode-picker-modal.modal-visible');
  assert.equal(await page.textContent('.episode-picker-modal h2'), SHOW.title);
  await page.waitForFunction(() => document.querySelectorAll('.episode-picker-modal .episode-picker-btn').length === 2, null, LONG);
  const labels = await page.$$eval('.episode-picker-modal .episode-picker-btn', (b) => b.map((x) => x.getAttribute('aria-label')));
  assert.deepEqual(labels, ['episode 1: the first frost', 'episode 2: cider season']);
  await Promise.all([page.waitForURL(/player\.html/), page.click('.episode-picker-modal .episode-picker-btn >> nth=1')]);
  const params = await playerParams();
  assert.deepEqual([params.media_type, params.tmdb_id, params.season, params.episode], ['tv', SHOW.id, '1', '2']);
  await requested(/\/stream\/watch\/playlist\?.*tmdb_id=7202/);
  await startPlayback();
  await reachTime(1);
  await shot('show-episode-2');
}));

test("in TV mode the arrows walk the player's controls and its menu, Back closes the menu and then leaves", { skip: options.short }, step('tv', async () => {
  await page.goto(`${page.url()}&tv=1`);
  await page.waitForFunction(() => document.documentElement.classList.contains('tv-mode'));
  await startPlayback();
  await reachTime(0.5);
  // Up or down with nothing focused brings the focus to play/pause.
  await page.keyboard.press('ArrowDown');
  assert.match(await focusedLabel(), /^(play|pause)$/);
  await page.keyboard.press('ArrowRight');
  assert.equal(await focusedLabel(), 'back 10 seconds');
  // Along the row to the subtitle menu, which Enter opens.
  for (let i = 0; i < 12 && await focusedLabel() !== 'subtitles'; i += 1) await page.keyboard.press('ArrowRight');
  assert.equal(await focusedLabel(), 'subtitles');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.player-subtitle-options.is-open');
  await page.keyboard.press('ArrowDown');
  assert.ok(await page.evaluate(() => Boolean(document.activeElement?.closest('.player-subtitle-options'))));
  await shot('tv-menu');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.player-subtitle-options.is-open', { state: 'detached' });
  assert.equal(await focusedLabel(), 'subtitles');
  assert.match(page.url(), /player\.html/);
  await Promise.all([page.waitForURL(/index\.html/), page.keyboard.press('Escape')]);
  // The catalogue stays in TV mode until ?tv=0 switches it off, for later pages too.
  await page.waitForSelector('#catalog-search');
  assert.ok(await page.evaluate(() => document.documentElement.classList.contains('tv-mode')));
  await page.goto(`${options.origin}/index.html?tv=0`);
  await page.waitForSelector('#catalog-search');
  assert.ok(!await page.evaluate(() => document.documentElement.classList.contains('tv-mode')));
  await page.goto(`${options.origin}/index.html`);
  await page.waitForSelector('#catalog-search');
  assert.ok(!await page.evaluate(() => document.documentElement.classList.contains('tv-mode')));
}));

async function until(check, what) {
  for (let i = 0; i < 300; i += 1) {
    if (check()) return;
    await sleep(200);
  }
  assert.fail(`still not: ${what}`);
}

test("the show's first episode plays on after the media origin was away for a few seconds",
  { skip: options.short || !options.outage }, step('outage', async () => {
    await openFirstFound('orchard', /\/api\/watch\/search\?type=tv&q=orchard/);
    await page.waitForFunction(() => document.querySelectorAll('.episode-picker-modal .episode-picker-btn').length === 2, null, LONG);
    await Promise.all([page.waitForURL(/player\.html/), page.click('.episode-picker-modal .episode-picker-btn >> nth=0')]);
    assert.equal((await playerParams()).episode, '1');
    await startPlayback();
    await reachTime(1);
    // Three minutes long: the player buffers 30 s of it ahead, the rest it asks for later.
    assert.ok(await video(() => document.querySelector('video').duration) > 170);

    outageOn = true;
    writeFileSync(options.outage, '');
    try {
      // "9" jumps to 162 s, far past everything buffered or fetched ahead:
      // the player needs segments the engine has to fetch while the origin
      // refuses them.
      await page.focus('.player-video');
      await page.keyboard.press('9');
      const refusedSegment = () => /quiet-orchard\/s1e1\/\S+\.ts$/m.test(readFileSync(options.outage, 'utf8'));
      await until(refusedSegment, 'the origin refused a segment of the episode');
      await sleep(3000);
    } finally {
      // Whatever happened, the origin answers again for what comes after.
      unlinkSync(options.outage);
    }

    await reachTime(163);
    await shot('after-outage');
    outageOn = false;
    assert.ok(outageFailures.every((line) => new URL(line.split(' ')[1]).pathname.startsWith('/stream/')), outageFailures.join('\n'));
    assert.ok(!await page.$('.video-loading.is-error'));
  }));

test('no request of the page failed on the app side, posters included', () => {
  assert.deepEqual(failedRequests, []);
});

test('nothing but the app answered the page', () => {
  assert.deepEqual(outsideAnswers, []);
});
