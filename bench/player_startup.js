// The player page in Debian's chromium through the real stream engine
// (nalvo_testbed, its fake origin on loopback): the time from pressing play
// (opening the player page, as a title's play button does) to the first
// video frame presented, and from a seek to the first frame at the new
// position. Cold: a fresh engine with nothing cached; warm: the same engine
// again, its caches filled by the cold visit. Every visit has a fresh browser
// context, so only the engine's state differs. Prints figures, judges none.
//   node bench/player_startup.js <built web folder> <nalvo_testbed> [rounds]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { createEngineForwarder, startEngineTestbed } from '../portun/web/browser-tests/support/engineTestbed.js';
import { serveFolder } from '../portun/web/browser-tests/support/server.js';

const web = resolve(import.meta.dirname, '../portun/web');
const { chromium } = createRequire(resolve(web, 'package.json'))('playwright-core');
const [folder, binary, roundsText] = process.argv.slice(2);
if (!folder || !binary) {
  console.error('usage: node bench/player_startup.js <built web folder> <nalvo_testbed> [rounds]');
  process.exit(2);
}
const rounds = Number(roundsText) > 0 ? Number(roundsText) : 5;
const PLAYER = 'player.html?title=Testbed&anilist_id=21&episode=1&episode_count=2&language=sub';
// Past the first two segments, so that a cold engine has to fetch what the seek needs.
const SEEK_TO = 4.5;
const STAGES = ['stream_info_ready', 'manifest_ready', 'first_segment'];

// Runs in the page before its scripts: the moment the first frame is
// presented, relative to the navigation, as the player's video shows it.
function watchFirstFrame() {
  const watch = (video) => video.requestVideoFrameCallback((now) => { window.__firstFrameAt = now; });
  new MutationObserver((records, observer) => {
    const video = document.querySelector('video');
    if (!video) return;
    observer.disconnect();
    watch(video);
  }).observe(document, { childList: true, subtree: true });
}

// From setting the position to the first frame presented at it.
function seekToNextFrame(target) {
  const video = document.querySelector('video');
  return new Promise((done) => {
    const start = performance.now();
    const step = (now, frame) => {
      if (!video.seeking && frame.mediaTime >= target - 0.05) done(now - start);
      else video.requestVideoFrameCallback(step);
    };
    video.requestVideoFrameCallback(step);
    video.currentTime = target;
  });
}

async function visit(browser, origin) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  try {
    await context.route((url) => !url.href.startsWith(origin), (route) => route.abort());
    await context.addInitScript(watchFirstFrame);
    const page = await context.newPage();
    await page.goto(`${origin}/${PLAYER}`);
    await page.waitForFunction(() => window.__firstFrameAt !== undefined, null, { timeout: 60000 });
    const firstFrame = await page.evaluate(() => window.__firstFrameAt);
    const stages = await page.evaluate((names) => Object.fromEntries(names.map((name) => [name,
      window.__nalvoStreamDiagnostics?.find((entry) => entry.stage === name)?.at ?? NaN])), STAGES);
    const seek = await page.evaluate(seekToNextFrame, SEEK_TO);
    return { firstFrame, seek, ...stages };
  } finally {
    await context.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const summary = (values) => `median ${median(values).toFixed(0).padStart(5)} ms  (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;

const browser = await chromium.launch({
  executablePath: process.env.NALVO_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
});
const results = { cold: [], warm: [] };
try {
  for (let round = 0; round < rounds; round += 1) {
    // A fresh engine each round: empty memory and disk caches.
    const testbed = await startEngineTestbed({ binary: resolve(binary) });
    const site = await serveFolder(resolve(folder), { engine: createEngineForwarder(testbed) });
    try {
      results.cold.push(await visit(browser, site.origin));
      results.warm.push(await visit(browser, site.origin));
    } finally {
      await site.close();
      await testbed.close();
    }
  }
} finally {
  await browser.close();
}

console.log(`player through nalvo_testbed in chromium, ${rounds} rounds (page opened = play pressed)`);
for (const [name, visits] of Object.entries(results)) {
  console.log(`  ${name}: play to first frame   ${summary(visits.map((v) => v.firstFrame))}`);
  console.log(`  ${name}: seek to next frame    ${summary(visits.map((v) => v.seek))}`);
  const stages = STAGES.map((stage) => `${stage} ${median(visits.map((v) => v[stage])).toFixed(0)}`).join(', ');
  console.log(`  ${name}: stages (median ms after opening): ${stages}`);
}
