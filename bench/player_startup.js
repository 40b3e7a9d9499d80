// The player page in Debian's chromium through the real stream engine
// (nalvo_testbed, its fake origin on loopback): the time from pressing play
// (opening the player page, as a title's play button does) to the first
// video frame presented, and from a seek to the first frame at the new
// position. Cold: a fresh engine with nothing cached; warm: the same engine
// again, its caches filled by the cold visit. Every visit has a fresh browser
// context, so only the engine's state differs.
//
// Its peer in the same rounds, the same browser and the same measurement: a
// bare page that only creates hls.js (the build the app ships, with its
// worker) on a <video> and plays the very files the testbed's origin serves,
// from nginx. It is the floor the player can approach: no engine, no app
// code. Cold: nginx just started; warm: its second visit. The ratio is the
// bare page's time over the player's (above 1 is better). Prints figures,
// judges none.
//   node bench/player_startup.js <built web folder> <nalvo_testbed> [rounds]
import { readdir, readFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { createEngineForwarder, startEngineTestbed } from '../portun/web/browser-tests/support/engineTestbed.js';
import { serveFolder } from '../portun/web/browser-tests/support/server.js';
import { launchChromium, median, peerFolder, timeRatio } from './browserBench.js';
import { startNginx } from './nginx.js';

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
const PEER_STAGES = ['manifest_parsed', 'first_fragment_loaded', 'first_fragment_buffered'];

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

// The player's stages, from its own journal.
const playerStages = (names) => Object.fromEntries(names.map((name) => [name,
  window.__nalvoStreamDiagnostics?.find((entry) => entry.stage === name)?.at ?? NaN]));
// The bare page's stages, from the hls.js events it notes.
const peerStages = (names) => Object.fromEntries(names.map((name) => [name, window.__peerStages?.[name] ?? NaN]));

// The bare page: hls.js and nothing else, as its own documentation starts it,
// with the worker the app ships beside it.
function barePage(hlsChunk, hlsWorker) {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>hls.js alone</title>
<link rel="icon" href="data:,">
<style>html,body{margin:0;width:100%;height:100%;background:#000;overflow:hidden}video{width:100%;height:100%}</style>
</head>
<body>
<video playsinline></video>
<script type="module">
import Hls from './assets/${hlsChunk}';
const stages = (window.__peerStages = {});
const note = (name) => () => { stages[name] ??= performance.now(); };
const video = document.querySelector('video');
const hls = new Hls({ enableWorker: true, workerPath: new URL('./assets/${hlsWorker}', location.href).href });
hls.on(Hls.Events.MANIFEST_PARSED, note('manifest_parsed'));
hls.on(Hls.Events.FRAG_LOADED, note('first_fragment_loaded'));
hls.on(Hls.Events.FRAG_BUFFERED, note('first_fragment_buffered'));
hls.on(Hls.Events.MANIFEST_PARSED, () => video.play());
hls.loadSource('./media/master.m3u8');
hls.attachMedia(video);
</script>
</body>
</html>
`;
}

// A folder nginx can serve: the bare page, the hls.js chunk and worker of the
// built web folder (the bytes the player loads), and "media", where the
// testbed makes its episode on its first start and every later one finds it.
async function barePageFolder(folder) {
  const assets = await readdir(join(folder, 'assets'));
  const hlsChunk = assets.find((name) => /^hls-[\w-]+\.js$/.test(name));
  const hlsWorker = assets.find((name) => /^hls\.worker-[\w-]+\.js$/.test(name));
  if (!hlsChunk || !hlsWorker) throw new Error(`no hls.js chunk and worker in ${folder}/assets`);
  const files = {};
  for (const name of [hlsChunk, hlsWorker]) files[`assets/${name}`] = await readFile(join(folder, 'assets', name));
  const made = await peerFolder('player', barePage(hlsChunk, hlsWorker), files);
  return { ...made, media: join(made.root, 'media') };
}

async function visit(browser, url, stagesOf, stageNames) {
  const { origin } = new URL(url);
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  try {
    await context.route((address) => !address.href.startsWith(origin), (route) => route.abort());
    await context.addInitScript(watchFirstFrame);
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.__firstFrameAt !== undefined, null, { timeout: 60000 });
    const firstFrame = await page.evaluate(() => window.__firstFrameAt);
    const stages = await page.evaluate(stagesOf, stageNames);
    const seek = await page.evaluate(seekToNextFrame, SEEK_TO);
    return { firstFrame, seek, ...stages };
  } finally {
    await context.close();
  }
}

// A fresh engine: empty memory and disk caches; the episode in `media`.
async function playerRound(browser, { web, binary, media }) {
  const testbed = await startEngineTestbed({ binary, args: ['--media', media] });
  const site = await serveFolder(web, { engine: createEngineForwarder(testbed) });
  try {
    const cold = await visit(browser, `${site.origin}/${PLAYER}`, playerStages, STAGES);
    const warm = await visit(browser, `${site.origin}/${PLAYER}`, playerStages, STAGES);
    return { cold, warm };
  } finally {
    await site.close();
    await testbed.close();
  }
}

// nginx just started for the cold visit; the warm one is its second.
async function peerRound(browser, root) {
  const nginx = await startNginx(root);
  try {
    const cold = await visit(browser, `${nginx.origin}/index.html`, peerStages, PEER_STAGES);
    const warm = await visit(browser, `${nginx.origin}/index.html`, peerStages, PEER_STAGES);
    return { cold, warm };
  } finally {
    await nginx.close();
  }
}

const summary = (values) => `median ${median(values).toFixed(0).padStart(5)} ms  (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;

const browser = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
const results = { cold: [], warm: [] };
const peer = { cold: [], warm: [] };
const shared = await barePageFolder(resolve(folder));
try {
  // The two take turns, so that a machine busy for a while weighs on both.
  for (let round = 0; round < rounds; round += 1) {
    const ours = await playerRound(browser, { web: resolve(folder), binary: resolve(binary), media: shared.media });
    const theirs = await peerRound(browser, shared.root);
    for (const run of ['cold', 'warm']) {
      results[run].push(ours[run]);
      peer[run].push(theirs[run]);
    }
  }
} finally {
  await browser.close();
  await shared.remove();
}

const report = (prefix, runs, stageNames) => {
  for (const [name, visits] of Object.entries(runs)) {
    console.log(`  ${prefix}${name}: play to first frame   ${summary(visits.map((v) => v.firstFrame))}`);
    console.log(`  ${prefix}${name}: seek to next frame    ${summary(visits.map((v) => v.seek))}`);
    const stages = stageNames.map((stage) => `${stage} ${median(visits.map((v) => v[stage])).toFixed(0)}`).join(', ');
    console.log(`  ${prefix}${name}: stages (median ms after opening): ${stages}`);
  }
};

console.log(`player through nalvo_testbed in chromium, ${rounds} rounds (page opened = play pressed)`);
report('', results, STAGES);
console.log('peer: a bare page with the same hls.js, the same media as files from nginx (cold: nginx just started)');
report('peer ', peer, PEER_STAGES);
console.log('ratio (the bare page\'s median time over the player\'s, above 1 is better)');
for (const name of Object.keys(results)) {
  for (const [step, key] of [['play to first frame', 'firstFrame'], ['seek to next frame', 'seek']]) {
    const ours = median(results[name].map((v) => v[key]));
    const theirs = median(peer[name].map((v) => v[key]));
    console.log(`  ratio ${name}: ${step}   ${timeRatio(theirs, ours)}`);
  }
}
