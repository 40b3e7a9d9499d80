// The catalogue's canvas grid in Debian's chromium with 10,000 fake titles:
// the time from navigation to the first poster drawn (median of `rounds`
// visits, each in a fresh browser context), then the frame times while the
// page scrolls steadily through the grid at 4,000 px a second.
//
// The first poster's peer, in turns with it: a bare page on nginx that holds
// the catalogue's first screen of posters (as many, as large and where the
// catalogue draws them) as plain <img> elements, each its own address with
// the same bytes as the catalogue's covers. It has no title list to fetch and
// no code to run: the floor the catalogue can approach. The ratio is its time
// over the catalogue's (above 1 is better). Prints figures, judges none.
//   node bench/catalogue_scroll.js <built web folder> [title count] [rounds]
import { resolve } from 'node:path';
import { catalogueReplies, manyTitles, POSTER } from '../portun/web/browser-tests/catalogue/fixtures.js';
import { serveFolder } from '../portun/web/browser-tests/support/server.js';
import { computeGridLayout } from '../portun/web/src/catalogue/gridLayout.js';
import { launchChromium, median, peerFolder, timeRatio } from './browserBench.js';
import { startNginx } from './nginx.js';

const [folder, countText, roundsText] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node bench/catalogue_scroll.js <built web folder> [title count] [rounds]');
  process.exit(2);
}
const count = Number(countText) > 0 ? Number(countText) : 10000;
const rounds = Number(roundsText) > 0 ? Number(roundsText) : 5;
const VIEWPORT = { width: 1280, height: 800 };
const SCROLL_MS = 4000;
// A quick, steady flick: 4,000 px a second (about 16 rows of posters).
const SCROLL_SPEED = 4;

// Polled every frame: the first frame in which the canvas holds poster red.
// The probe reads an eighth of the canvas in each direction: reading back
// every pixel each frame took the page's main thread for itself and delayed
// the very poster it waited for.
function canvasHoldsPoster() {
  const canvas = document.querySelector('.catalog-canvas');
  if (!canvas || canvas.width === 0) return false;
  const probe = document.createElement('canvas');
  const height = Math.min(canvas.height, 600);
  probe.width = Math.ceil(canvas.width / 8);
  probe.height = Math.ceil(height / 8);
  const ctx = probe.getContext('2d', { willReadFrequently: true });
  ctx.drawImage(canvas, 0, 0, canvas.width, height, 0, 0, probe.width, probe.height);
  const { data } = ctx.getImageData(0, 0, probe.width, probe.height);
  for (let i = 0; i < data.length; i += 4) if (data[i] > 120 && data[i + 1] < 60 && data[i + 2] < 60) return performance.now();
  return false;
}

// Polled every frame as well: the first frame in which an <img> is loaded,
// so that this frame paints it.
function pageHoldsPoster() {
  return [...document.images].some((image) => image.complete && image.naturalWidth > 0) ? performance.now() : false;
}

async function firstPoster(page, probe) {
  const found = await page.waitForFunction(probe, null, { polling: 'raf', timeout: 60000 });
  return found.jsonValue();
}

async function freshPage(browser, origin) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  await context.route((url) => !url.href.startsWith(origin), (route) => route.abort());
  return { context, page: await context.newPage() };
}

// Where the catalogue draws its cards, and how many the first screen shows.
async function firstScreen(page) {
  const area = await page.evaluate(() => {
    const { left, top, width } = document.querySelector('.catalog-canvas-area').getBoundingClientRect();
    return { left, top, width, viewport: window.innerHeight };
  });
  const layout = computeGridLayout(area.width, count);
  const rows = Math.min(layout.rows, Math.max(1, Math.ceil((area.viewport - area.top) / layout.stride)));
  return { ...area, layout, cards: Math.min(count, rows * layout.columns) };
}

function scrollFrames(page) {
  return page.evaluate(([duration, speed]) => new Promise((done) => {
    const scroller = document.querySelector('.meow');
    scroller.style.scrollBehavior = 'auto';
    const longTasks = [];
    const observer = typeof PerformanceObserver === 'function' && PerformanceObserver.supportedEntryTypes?.includes('longtask')
      ? new PerformanceObserver((list) => longTasks.push(...list.getEntries().map((e) => e.duration))) : null;
    observer?.observe({ type: 'longtask' });
    const deltas = [];
    const start = performance.now();
    let last = start;
    const step = (now) => {
      deltas.push(now - last);
      last = now;
      scroller.scrollTop = (now - start) * speed;
      if (now - start < duration) requestAnimationFrame(step);
      else {
        observer?.disconnect();
        done({ deltas: deltas.slice(1), longTasks, scrolled: scroller.scrollTop });
      }
    };
    requestAnimationFrame(step);
  }), [SCROLL_MS, SCROLL_SPEED]);
}

// The bare page: the first screen's cards as <img> elements, laid out as the
// catalogue lays them out.
function barePage({ left, top, layout, cards }) {
  const px = (value) => `${value.toFixed(2)}px`;
  const images = Array.from({ length: cards }, (_, i) => `<img src="poster.png?title=${i}" alt="">`).join('\n');
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>posters alone</title>
<link rel="icon" href="data:,">
<style>
html,body{margin:0;background:#000}
main{position:absolute;left:${px(left)};top:${px(top)};display:grid;gap:${px(layout.gap)};
  grid-template-columns:repeat(${layout.columns},${px(layout.cardWidth)});grid-auto-rows:${px(layout.cardHeight)}}
img{width:100%;height:100%;display:block}
</style>
</head>
<body>
<main>
${images}
</main>
</body>
</html>
`;
}

async function visitCatalogue(browser, origin, measure = async () => {}) {
  const { context, page } = await freshPage(browser, origin);
  try {
    await page.goto(`${origin}/index.html`);
    const shown = await firstPoster(page, canvasHoldsPoster);
    return { shown, ...(await measure(page)) };
  } finally {
    await context.close();
  }
}

async function visitPeer(browser, origin) {
  const { context, page } = await freshPage(browser, origin);
  try {
    await page.goto(`${origin}/index.html`);
    return await firstPoster(page, pageHoldsPoster);
  } finally {
    await context.close();
  }
}

const summary = (values) => `median ${median(values).toFixed(0)} ms after navigation  (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)})`;

const site = await serveFolder(resolve(folder), { routes: catalogueReplies(manyTitles(count)) });
const browser = await launchChromium();
let peer = null;
let nginx = null;
try {
  // The first visit also finds the first screen for the peer and scrolls.
  const first = await visitCatalogue(browser, site.origin, async (page) => ({
    screen: await firstScreen(page),
    items: await page.evaluate(() => document.querySelector('.catalog-canvas-area').getBoundingClientRect().height),
    frames: await scrollFrames(page),
  }));
  peer = await peerFolder('catalogue', barePage(first.screen), { 'poster.png': POSTER });
  nginx = await startNginx(peer.root);
  const ours = [first.shown];
  const theirs = [await visitPeer(browser, nginx.origin)];
  for (let round = 1; round < rounds; round += 1) {
    ours.push((await visitCatalogue(browser, site.origin)).shown);
    theirs.push(await visitPeer(browser, nginx.origin));
  }

  const { frames, items, screen } = first;
  const sorted = [...frames.deltas].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`catalogue with ${count} titles (grid ${Math.round(items)} px tall, scrolled ${Math.round(frames.scrolled)} px in ${SCROLL_MS} ms)`);
  console.log(`  first poster drawn: ${summary(ours)}, ${rounds} visits`);
  console.log(`  peer first poster drawn: ${summary(theirs)} (the first screen's ${screen.cards} posters as <img> from nginx)`);
  console.log(`  ratio first poster drawn: ${timeRatio(median(theirs), median(ours))} (the bare page's median time over the catalogue's, above 1 is better)`);
  console.log(`  frames while scrolling: ${sorted.length}, median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms; long tasks: ${frames.longTasks.length}`);
} finally {
  await browser.close();
  await nginx?.close();
  await peer?.remove();
  await site.close();
}
