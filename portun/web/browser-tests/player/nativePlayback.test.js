import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ANIME, masters, openPlayer, reachTime, startPlayback, video } from '../support/playerPage.js';

// Without Media Source Extensions hls.js cannot run, and the page hands the
// master to the element, as in a web view that plays HLS itself.
const withoutMse = () => {
  Object.defineProperty(window, 'MediaSource', { value: undefined, configurable: true });
  Object.defineProperty(window, 'ManagedMediaSource', { value: undefined, configurable: true });
};
const enabledAudio = (page) => video(page, () => [...document.querySelector('video').audioTracks].map((track) => track.enabled));
const english = JSON.stringify({ language: 'en', label: 'english', role: 'main' });

test('the element plays the master itself; its audio tracks follow the choice and its captions are drawn', async () => {
  const { page, testbed, close } = await openPlayer({ before: withoutMse });
  try {
    await startPlayback(page);
    await reachTime(page, 1);
    // Slower, so that the short fixture is still playing when the audio track changes.
    await page.evaluate(() => { document.querySelector('video').playbackRate = 0.5; });
    assert.equal(await page.evaluate(() => window.__nalvoPlayer.state.source.hls), null);
    assert.ok((await video(page, () => document.querySelector('video').currentSrc)).includes('/stream/anikoto?'));

    // "sub" opens on the Japanese track; choosing English enables only that one and loads its rendition.
    assert.deepEqual(await enabledAudio(page), [true, false]);
    assert.equal(await page.textContent('.player-audio-selector .player-selector-selected'), 'japanese');
    await page.click('.player-audio-selector .player-selector-selected');
    const labels = await page.$$eval('.player-audio-selector [role="option"]', (options) => options.map((o) => o.textContent));
    assert.deepEqual(labels, ['japanese', 'english']);
    await page.click('.player-audio-selector [role="option"]:has-text("english")');
    await page.waitForFunction(() => [...document.querySelector('video').audioTracks].map((t) => t.enabled).join() === 'false,true');
    assert.equal(await page.textContent('.player-audio-selector .player-selector-selected'), 'english');
    assert.equal(await page.evaluate(() => localStorage.getItem('nalvo-anime-audio')), english);
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.includes('master_resource=1')));
    assert.ok(testbed.count((url) => url.searchParams.get('master_resource') === '1') > 0);

    // The subtitle file is drawn by the page, the element's own rendering stays off.
    const text = await page.waitForSelector('.player-caption-stack .player-caption-text');
    assert.equal(await text.textContent(), 'hello from the english track');
    const modes = await video(page, () => [...document.querySelector('video').textTracks].map((track) => track.mode));
    assert.deepEqual(modes, ['hidden']);
  } finally {
    await close();
  }
});

test('a stored English audio choice opens the dub on the English track when the address names no language', async () => {
  const { page, testbed, close } = await openPlayer({
    path: ANIME.replace('&language=sub', ''), before: withoutMse, storage: { 'nalvo-anime-audio': english },
  });
  try {
    await page.waitForFunction(() => document.querySelector('video').audioTracks.length === 2);
    await page.waitForFunction(() => [...document.querySelector('video').audioTracks].map((t) => t.enabled).join() === 'false,true');
    assert.equal(masters(testbed)[0].searchParams.get('language'), 'dub');
  } finally {
    await close();
  }
});

test('a failed segment reloads the element once and playback goes on; a second failure is shown', async () => {
  // A fixed quality setting: no 4k request, so no 4k fallback can stand in for the reload.
  const storage = { animePreferredQuality: '720p' };
  for (const [times, mediaErrors] of [[1, 1], [Infinity, 2]]) {
    const { page, testbed, close } = await openPlayer({ before: withoutMse, storage, brokenSegment: 2, brokenTimes: times });
    try {
      await startPlayback(page);
      if (times === 1) {
        await reachTime(page, 4);
        assert.equal(await page.$('.video-loading.is-error'), null);
      } else {
        const error = await page.waitForSelector('.video-loading.is-error .loading-status', { timeout: 20000 });
        assert.equal(await error.textContent(), 'playback was interrupted; please try again... /ᐠ - ˕ -マ');
      }
      const errors = await page.evaluate(() => window.__nalvoStreamDiagnostics.filter((e) => e.stage === 'media_error').length);
      assert.equal(errors, mediaErrors, `broken ${times} times`);
      assert.ok(masters(testbed).every((url) => !url.searchParams.has('preferred_quality')));
      assert.equal(await page.evaluate(() => window.__nalvoStreamDiagnostics.filter((e) => e.stage === 'playback_start').length), 1);
    } finally {
      await close();
    }
  }
});
