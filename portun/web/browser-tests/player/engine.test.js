// The player page playing through the real stream engine (nalvo_testbed):
// its rewritten master with two qualities (360p, 240p) and two audio
// renditions (English, Japanese), segments through its caches, an SRT and an
// ASS track turned into WebVTT, and its own 409 for an address of another
// source generation or playlist layout, and a provider's VOD playlists that
// lack their end, which the episode still reaches. Resume, up-next and the keys run
// against both streams (playback.test.js); the stream testbed alone stands in
// where the engine cannot be steered (replies shaped per test, failures on
// demand).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { startEngineTestbed } from '../support/engineTestbed.js';
import { isRoute } from '../support/streamTestbed.js';
import {
  infoRequests, masters, needsTestbed, openEnginePlayer, pressControl, reachTime, startPlayback, video, waitExplained,
} from '../support/playerPage.js';

const engineTest = (name, body) => test(name, needsTestbed(), body);

const isSegment = (url) => isRoute('resource')(url) && url.searchParams.has('resource');
const isVideoSegment = (url) => isSegment(url) && url.searchParams.has('variant');
const level = (page) => page.evaluate(() => {
  const { hls } = window.__nalvoPlayer.state.source;
  return hls.manualLevel < 0 ? null : hls.levels[hls.manualLevel].height;
});
// Polls what the forwarder saw until `seen()` holds.
const until = async (seen, limitMs = 20000) => {
  for (const end = Date.now() + limitMs; !seen(); await new Promise((done) => setTimeout(done, 50))) {
    if (Date.now() > end) throw new Error(`not seen: ${seen}`);
  }
};
// Held still at `seconds`, so that what is drawn there does not move on.
const holdAt = (page, seconds) => page.evaluate(async (t) => {
  const element = document.querySelector('video');
  element.pause();
  element.currentTime = t;
  if (element.seeking) await new Promise((done) => element.addEventListener('seeked', done, { once: true }));
}, seconds);
const captionText = async (page, text) => {
  await page.waitForFunction((wanted) => [...document.querySelectorAll('.player-caption-stack .player-caption-text')]
    .some((node) => node.textContent === wanted), text);
  return page.$eval('.player-caption-stack .player-caption-text', (node) => ({
    color: getComputedStyle(node).color, scale: getComputedStyle(node).getPropertyValue('--caption-scale').trim(),
  }));
};

engineTest('the engine\'s stream plays past two seconds through hls.js, both qualities offered', async () => {
  const { page, testbed, close } = await openEnginePlayer();
  try {
    await startPlayback(page);
    await reachTime(page, 2);
    const stages = await page.evaluate(() => window.__nalvoStreamDiagnostics.map((entry) => entry.stage));
    for (const stage of ['stream_info_ready', 'manifest_ready', 'first_segment', 'first_playable_frame']) assert.ok(stages.includes(stage), stage);
    assert.equal(masters(testbed).length, 1);
    // Every segment came from the engine, none refused.
    assert.ok(testbed.count(isVideoSegment) >= 2);
    assert.deepEqual(testbed.statuses.filter(({ status }) => status !== 200), []);
    assert.ok([360, 240].includes(await video(page, () => document.querySelector('video').videoHeight)));
    await page.waitForFunction(() => /^0:0[2-6] \/ 0:06$/.test(document.querySelector('.time-display').textContent));
    await page.mouse.move(400, 300);
    await page.click('.player-quality-selector .player-selector-selected');
    const entries = await page.$$eval('.player-quality-options [role="option"]', (options) => options.map((o) => o.textContent));
    assert.equal(entries.length, 3);
    assert.match(entries[1], /^360p · /);
    assert.match(entries[2], /^240p · /);
  } finally {
    await close();
  }
});

engineTest('quality, audio and subtitle choices take effect on the engine\'s stream, captions in the stored style', async () => {
  // The six seconds can still run out before the last check (waiting for the
  // 240-line frames takes most of them): the end must not move on to episode
  // 2 under the checks (its subtitle list starts empty).
  const { page, testbed, close } = await openEnginePlayer({
    storage: { 'nalvo-caption-style': JSON.stringify({ size: 'large', color: 'cyan' }), animeAutoPlayNextEpisode: 'false' },
  });
  try {
    await startPlayback(page);
    await reachTime(page, 0.3);
    // Slowly, so that the six seconds last while the switches are made, even
    // on a loaded machine: 240-line frames come only from the next fragment on.
    await page.evaluate(() => { document.querySelector('video').playbackRate = 0.25; });
    await page.mouse.move(400, 300);

    // Quality: 240p, the engine's second variant, whose frames then play.
    await page.click('.player-quality-selector .player-selector-selected');
    await page.click('.player-quality-options [role="option"]:has-text("240p")');
    await waitExplained(page, testbed, () => {
      const { hls } = window.__nalvoPlayer.state.source;
      return hls.manualLevel >= 0 && hls.levels[hls.manualLevel].height === 240;
    });
    assert.equal(await level(page), 240);
    await waitExplained(page, testbed, () => document.querySelector('video').videoHeight === 240);
    assert.ok(testbed.count((url) => isRoute('variant')(url) && url.searchParams.get('variant') === '1') > 0);

    // Audio: "sub" plays the Japanese rendition; English then loads its own segments.
    assert.equal(await page.textContent('.player-audio-selector .player-selector-selected'), 'japanese');
    const before = testbed.log.length;
    await pressControl(page, '.player-audio-selector .player-selector-selected');
    await page.click('.player-audio-options [role="option"]:has-text("english")');
    await waitExplained(page, testbed, () => {
      const { hls } = window.__nalvoPlayer.state.source;
      return hls.audioTracks[hls.audioTrack]?.lang === 'en';
    });
    await until(() => testbed.log.slice(before).some((url) => isSegment(url) && url.searchParams.get('master_resource') === '0'));
    assert.equal(await page.evaluate(() => localStorage.getItem('nalvo-anime-audio')),
      JSON.stringify({ language: 'en', label: 'english', role: 'main' }));

    // Subtitles: the SRT track, then the ASS track, each as the engine wrote it, in the stored style.
    await holdAt(page, 1);
    await page.click('button[aria-label="subtitles"]');
    const labels = await page.$$eval('.player-subtitle-options [role="option"]', (options) => options.map((o) => o.textContent));
    assert.deepEqual(labels, ['off', 'english', 'japanese']);
    await page.click('.player-subtitle-options [role="option"]:has-text("english")');
    assert.deepEqual(await captionText(page, 'Hello from the testbed'), { color: 'rgb(141, 241, 255)', scale: '1.3' });
    await page.click('button[aria-label="subtitles"]');
    await page.click('.player-subtitle-options [role="option"]:has-text("japanese")');
    assert.deepEqual(await captionText(page, 'こんにちは'), { color: 'rgb(141, 241, 255)', scale: '1.3' });
    // The ASS sign line carries {\an8}: the engine keeps the tag, so the
    // caption layer places it at the top of the picture, without the tag,
    // above the dialogue.
    await page.waitForFunction(() => [...document.querySelectorAll('.player-caption-free .player-caption-text')]
      .some((node) => node.textContent === '上の看板'));
    const [layer, sign, dialogue] = await page.evaluate(() => ['.player-captions',
      '.player-caption-free .player-caption-cue', '.player-caption-stack .player-caption-cue'].map((selector) => {
      const { top, bottom, height } = document.querySelector(selector).getBoundingClientRect();
      return { top, bottom, height };
    }));
    assert.ok(layer.height > 100, `caption layer ${layer.height}px high`);
    assert.ok(sign.top - layer.top < layer.height / 4, `the sign at ${sign.top - layer.top}px of ${layer.height}px`);
    // The dialogue's stack rises above the controls while they show, but stays below the sign.
    assert.ok(sign.bottom <= dialogue.top, `the sign ends at ${sign.bottom}px, the dialogue starts at ${dialogue.top}px`);
    assert.equal(testbed.count(isRoute('track')), testbed.statuses.filter(({ url, status }) => isRoute('track')(url) && status === 200).length);
  } finally {
    await close();
  }
});

// An address of a source the engine has since replaced: the generation (or
// the playlist layout) it carries is not the engine's any more.
const replaced = (isTarget, change) => {
  let done = false;
  return (url) => {
    if (done || !isTarget(url)) return;
    done = true;
    change(url);
  };
};
const STALE_CASES = [
  ['a variant playlist of another generation', 'levelLoadError',
    replaced(isRoute('variant'), (url) => url.searchParams.set('source_generation', '1'))],
  ['a segment of another playlist layout', 'fragLoadError',
    replaced(isVideoSegment, (url) => url.searchParams.set('layout', url.searchParams.get('layout').replace(/-.*/, '-0')))],
];

engineTest('the engine\'s 409 for a stale address reloads the stream and the information, and playback goes on', async () => {
  for (const [name, detail, alter] of STALE_CASES) {
    const { page, testbed, close } = await openEnginePlayer({ alter });
    try {
      await startPlayback(page);
      await reachTime(page, 2);
      assert.deepEqual(testbed.statuses.filter(({ status }) => status !== 200).map(({ status }) => status), [409], name);
      assert.equal(masters(testbed).length, 2, name);
      assert.ok(infoRequests(testbed).length >= 2, name);
      const errors = await page.evaluate(() => window.__nalvoStreamDiagnostics
        .filter((e) => e.stage === 'hls_error' && e.details.status === 409).map((e) => e.details.detail));
      assert.deepEqual(errors, [detail], name);
    } finally {
      await close();
    }
  }
});

// Episode 1's media playlists: the variants, and the audio renditions (a
// resource of the master, not one of a playlist).
const isEpisodePlaylist = (url) => url.searchParams.get('episode') === '1'
  && (isRoute('variant')(url) || (isRoute('resource')(url) && url.searchParams.has('master_resource') && !url.searchParams.has('resource')));
// Run in the page: the up-next card's seconds left, or whether they are down to `atMost`.
const countdown = (atMost) => {
  const left = Number(/(\d+)s/.exec(document.querySelector('.player-next-episode-card small')?.textContent)?.[1]);
  return atMost === undefined ? left : left <= atMost;
};

// The origin's media playlists say "#EXT-X-PLAYLIST-TYPE:VOD" but lack their
// "#EXT-X-ENDLIST": a VOD playlist cannot change, so the episode ends where
// it ends. hls.js, reading a missing end as live, would wait at 0:05.9 under
// the spinner and ask for the playlists again and again.
engineTest('an episode whose VOD playlists lack their end ends, the up-next card counts, and its playlists are not asked for again', async () => {
  const engine = await startEngineTestbed({ args: ['--unended-vod'] });
  const { page, testbed, close } = await openEnginePlayer({ engine });
  try {
    await startPlayback(page);
    await reachTime(page, 5);
    try {
      await waitExplained(page, testbed, () => document.querySelector('.player-next-episode-card'), undefined, { timeout: 30000 });
    } catch (error) {
      error.message += `\nepisode 1's playlists asked for ${testbed.count(isEpisodePlaylist)} times`;
      throw error;
    }
    const atEnd = testbed.count(isEpisodePlaylist);
    // Four seconds by the page's own countdown, in which a playlist read as
    // live is asked for again every second or two.
    await page.waitForFunction(countdown, await page.evaluate(countdown) - 4, { timeout: 15000 });
    assert.equal(await page.getAttribute('.video-container', 'data-player-status'), 'ended');
    assert.equal(testbed.count(isEpisodePlaylist), atEnd, 'episode 1\'s playlists were asked for again after its end');
    // Each one was asked for once: a playlist read as live comes back within two seconds.
    const asked = testbed.log.filter(isEpisodePlaylist).map((url) => url.search);
    assert.deepEqual(asked, [...new Set(asked)]);
  } finally {
    await close();
    await engine.close();
  }
});
