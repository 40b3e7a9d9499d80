// Opening the player page against the stream testbed or the real engine, and
// the waits the player's browser tests share.
import { createEngineForwarder, testbedBinary } from './engineTestbed.js';
import { serveFolder } from './server.js';
import { engineTestbed, openPage, session } from './session.js';
import { createStreamTestbed, isRoute } from './streamTestbed.js';

export const ANIME = 'player.html?title=Testbed&anilist_id=21&episode=1&episode_count=2&language=sub';

// `storage` is written to localStorage before the page's own scripts run;
// `before` runs in the page before them too (e.g. to take platform features away).
// `routes(context, testbed)` may route the context's requests further (to
// hold one back, say) before the page is visited.
export async function openPlayer({
  path = ANIME, storage = {}, handler, before, clock, routes, ...testbedOptions
} = {}) {
  const opened = await openPage({ handler, clock });
  const testbed = createStreamTestbed({ origin: opened.origin, ...testbedOptions });
  await testbed.install(opened.context);
  await routes?.(opened.context, testbed);
  await visit(opened, { path, storage, before });
  return { ...opened, testbed };
}

// The same through nalvo_testbed: the built pages served on an origin of
// their own whose "/stream/" requests go to the engine. `testbed` is the
// forwarder, whose journal reads as the stream testbed's; `alter(url)` may
// change an address on its way (see createEngineForwarder). `engine`, a
// testbed the test started with options of its own (startEngineTestbed),
// stands in for the shared one; the test closes it.
export async function openEnginePlayer({ path = ANIME, storage = {}, handler, before, clock, alter, engine } = {}) {
  const { folder } = await session();
  const testbed = createEngineForwarder(engine ?? await engineTestbed(), { alter });
  const site = await serveFolder(folder, { engine: testbed });
  const opened = await openPage({ handler, clock, site: site.origin });
  await visit(opened, { path, storage, before });
  return {
    ...opened,
    testbed,
    async close() {
      await opened.close();
      await site.close();
    },
  };
}

// Without NALVO_TESTBED the tests of the real engine are skipped, saying why.
export const needsTestbed = () => (testbedBinary() ? {} : { skip: 'NALVO_TESTBED names no built nalvo_testbed' });

// What a test that holds for any stream runs against, in turn.
export const STREAMS = [
  { name: 'stream testbed', open: openPlayer, options: {} },
  { name: 'real engine', open: openEnginePlayer, options: needsTestbed() },
];

async function visit({ context, page, origin }, { path, storage, before }) {
  if (Object.keys(storage).length > 0) {
    await context.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, storage);
  }
  if (before) await context.addInitScript(before);
  await page.goto(`${origin}/${path}`);
}

export const video = (page, read) => page.evaluate(read);

// The page starts playback itself; where the browser refuses to autoplay, the
// play button does it. The page renders its element after an await: a busy
// machine shows the page without it for a while.
export const startPlayback = async (page) => {
  await page.waitForFunction(() => {
    const element = document.querySelector('video');
    return Boolean(element) && (!element.paused
      || window.__nalvoStreamDiagnostics?.some((e) => e.stage === 'autoplay_blocked' || e.stage === 'playback_rejected'));
  });
  if (await video(page, () => document.querySelector('video').paused)) await page.click('button[aria-label="play"]');
};

// Presses a control of the bar. While playing, the bar hides 3 s after the
// last input, and a wait for the stream can last longer: a pointer move
// brings it back first, as for a viewer.
export const pressControl = async (page, selector) => {
  await page.mouse.move(400, 300);
  await page.mouse.move(410, 300);
  await page.waitForSelector('.player-controls:not(.is-hidden)');
  await page.click(selector);
};

// Stream information requests of the playing source, without the 4k discovery.
export const infoRequests = (testbed) => testbed.log.filter((url) => isRoute('info')(url) && !url.searchParams.has('discover_quality'));
// Master playlist requests for the given episode (the next one is preloaded near the end).
export const masters = (testbed, episode = '1') => testbed.log.filter((url) => isRoute('anikoto')(url) && url.searchParams.get('episode') === episode);
export const reachTime = (page, seconds) => page.waitForFunction((t) => document.querySelector('video').currentTime > t, seconds);

// What the player and hls.js hold, and what the engine refused: a wait that
// times out says only that it did, and a failure seen once is hard to see again.
async function streamState(page, testbed) {
  const player = await page.evaluate(() => {
    const { hls } = window.__nalvoPlayer?.state.source ?? {};
    const element = document.querySelector('video');
    return {
      at: element?.currentTime, paused: element?.paused, ended: element?.ended, error: element?.error?.code,
      level: hls?.currentLevel, manualLevel: hls?.manualLevel,
      audioTrack: hls?.audioTrack, audioTracks: hls?.audioTracks.map((track) => track.lang),
      menus: [...document.querySelectorAll('.player-selector-options.is-open')].map((panel) => panel.className),
      diagnostics: (window.__nalvoStreamDiagnostics ?? []).slice(-12).map(({ stage, details }) => ({ stage, details })),
    };
  }).catch((error) => ({ unreadable: error.message }));
  const refused = (testbed.statuses ?? []).filter(({ status }) => status !== 200).map(({ url, status }) => `${status} ${url.pathname}${url.search}`);
  return JSON.stringify({ player, refused });
}

// page.waitForFunction whose timeout carries the stream's state; `options`
// as page.waitForFunction's (its timeout).
export async function waitExplained(page, testbed, condition, arg, options) {
  try {
    await page.waitForFunction(condition, arg, options);
  } catch (error) {
    error.message += `\nstream state: ${await streamState(page, testbed)}`;
    throw error;
  }
}
