import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPlayer, startPlayback } from '../support/playerPage.js';

// Every toast the page shows, in order, even after it has gone again.
const recordToasts = () => {
  window.__toasts = [];
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.classList?.contains('toast')) window.__toasts.push(node.querySelector('.toast-msg')?.textContent);
      }
    }
  }).observe(document, { childList: true, subtree: true });
};
const levelsKnown = (page) => page.waitForFunction(() => window.__nalvoStreamDiagnostics?.some((e) => e.stage === 'manifest_ready'));
const toasts = (page) => page.evaluate(() => window.__toasts);
// The quality notices alone: on a loaded machine the short fixture may end first,
// and a level change while paused adds its own hint.
const notices = async (page) => (await toasts(page)).filter((text) => text === 'unavailable');
const changeQualitySetting = (page, value) => page.evaluate((setting) => {
  localStorage.setItem('animePreferredQuality', setting);
  document.dispatchEvent(new CustomEvent('animeSettingUpdated', { detail: { key: 'animePreferredQuality' } }));
}, value);

test('a quality setting the source has no level for is named once, when the levels are known', async () => {
  // The testbed's levels are 108p and 180p.
  for (const [setting, expected] of [['720p', ['unavailable']], ['360p', ['unavailable']], ['auto', []]]) {
    const { page, close } = await openPlayer({ storage: { animePreferredQuality: setting }, before: recordToasts });
    try {
      await levelsKnown(page);
      await startPlayback(page);
      await page.waitForFunction(() => document.querySelector('video').currentTime > 1);
      assert.deepEqual(await toasts(page), expected, setting);
    } finally {
      await close();
    }
  }
});

test('changing the quality setting picks the level again and names a setting the source lacks', async () => {
  const { page, close } = await openPlayer({ storage: { animePreferredQuality: '720p' }, before: recordToasts });
  try {
    await levelsKnown(page);
    await startPlayback(page);
    // 720p is missing: the tallest level below it plays.
    await page.waitForFunction(() => window.__nalvoPlayer.state.source.hls.manualLevel === 1);
    assert.deepEqual(await notices(page), ['unavailable']);
    // The viewer picks 108p; a new setting picks again (180p, the tallest under 1080p) and
    // is named, being missing too. The same setting again says nothing new.
    await page.mouse.move(400, 300);
    await page.click('.player-quality-selector .player-selector-selected');
    await page.click('.player-quality-options [role="option"]:has-text("108p")');
    await page.waitForFunction(() => window.__nalvoPlayer.state.source.hls.manualLevel === 0);
    await changeQualitySetting(page, '1080p');
    await page.waitForFunction(() => window.__nalvoPlayer.state.source.hls.manualLevel === 1);
    await changeQualitySetting(page, '1080p');
    assert.deepEqual(await notices(page), ['unavailable', 'unavailable']);
  } finally {
    await close();
  }
});
