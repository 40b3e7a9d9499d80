import assert from 'node:assert/strict';
import { test } from 'node:test';
import { isRoute } from '../support/streamTestbed.js';
import { ANIME, openPlayer, startPlayback, waitExplained } from '../support/playerPage.js';

// The player learns of its subtitles from two places that answer in no fixed
// order: the stream information lists the subtitle files, and hls.js (a
// module of its own, loaded while the information is asked for) attaches the
// source. A busy machine, or an engine that answers the information from its
// cache at once, changes which comes first. The series has one episode, so
// nothing moves on to another source that would bring the subtitles back.
const ONE_EPISODE = ANIME.replace('episode_count=2', 'episode_count=1');
const seen = (page, stage) => page.waitForFunction(
  (wanted) => window.__nalvoStreamDiagnostics?.some((entry) => entry.stage === wanted), stage, { timeout: 20000 },
);
const ORDERS = [
  {
    name: 'the stream information answers before hls.js has loaded',
    first: 'stream_info_ready',
    async routes(context) {
      await context.route(/\/assets\/hls-[^/]*\.js$/, async (route) => {
        await seen(route.request().frame().page(), 'stream_info_ready');
        await route.continue();
      });
    },
  },
  {
    name: 'the stream information answers after the master has been read',
    first: 'manifest_ready',
    async routes(context) {
      await context.route((url) => isRoute('info')(url) && !url.searchParams.has('discover_quality'), async (route) => {
        await seen(route.request().frame().page(), 'manifest_ready');
        await route.fallback();
      });
    },
  },
];

for (const { name, first, routes } of ORDERS) {
  test(`subtitles are offered and shown when ${name}`, async () => {
    const { page, testbed, close } = await openPlayer({ path: ONE_EPISODE, routes });
    try {
      await startPlayback(page);
      const stages = await page.evaluate(() => window.__nalvoStreamDiagnostics.map((entry) => entry.stage));
      const order = ['stream_info_ready', 'manifest_ready'].map((stage) => [stages.indexOf(stage), stage])
        .sort(([a], [b]) => a - b);
      assert.ok(order.every(([index]) => index >= 0), JSON.stringify(stages));
      assert.equal(order[0][1], first);
      await waitExplained(page, testbed, () => !document.querySelector('button[aria-label="subtitles"]').disabled);
      await page.mouse.move(400, 300);
      await page.click('button[aria-label="subtitles"]');
      const labels = await page.$$eval('.player-subtitle-options [role="option"]', (options) => options.map((o) => o.textContent));
      assert.deepEqual(labels, ['off', 'english', 'signs']);
      // The stored preference (English) is shown without a choice being made.
      const text = await page.waitForSelector('.player-caption-stack .player-caption-text');
      assert.equal(await text.textContent(), 'hello from the english track');
    } finally {
      await close();
    }
  });
}
