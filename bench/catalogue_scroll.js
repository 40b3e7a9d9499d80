// The catalogue's canvas grid in Debian's chromium with 10,000 fake titles:
// the time from navigation to the first poster drawn, then the frame times
// while the page scrolls steadily through the grid at 4,000 px a second.
//   node bench/catalogue_scroll.js <built web folder> [title count]
import { createRequire } from 'node:module';
import { resolve } from 'node:path';
import { catalogueReplies, manyTitles } from '../portun/web/browser-tests/catalogue/fixtures.js';
import { serveFolder } from '../portun/web/browser-tests/support/server.js';

const web = resolve(import.meta.dirname, '../portun/web');
const { chromium } = createRequire(resolve(web, 'package.json'))('playwright-core');
const [folder, countText] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node bench/catalogue_scroll.js <built web folder> [title count]');
  process.exit(2);
}
const count = Number(countText) > 0 ? Number(countText) : 10000;
const SCROLL_MS = 4000;
// A quick, steady flick: 4,000 px a second (about 16 rows of posters).
const SCROLL_SPEED = 4;

const site = await serveFolder(resolve(folder), { routes: catalogueReplies(manyTitles(count)) });
const browser = await chromium.launch({
  executablePath: process.env.NALVO_CHROMIUM ?? '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.route((url) => !url.href.startsWith(site.origin), (route) => route.abort());
  const page = await context.newPage();
  await page.goto(`${site.origin}/index.html`);
  // Polled every frame: the first frame in which the canvas holds poster red.
  // The probe reads an eighth of the canvas in each direction: reading back
  // every pixel each frame took the page's main thread for itself and
  // delayed the very poster it waited for.
  const firstPoster = await page.waitForFunction(() => {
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
  }, null, { polling: 'raf', timeout: 60000 });
  const firstPosterMs = await firstPoster.jsonValue();
  const items = await page.evaluate(() => document.querySelector('.catalog-canvas-area').getBoundingClientRect().height);
  const frames = await page.evaluate(([duration, speed]) => new Promise((done) => {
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
  const sorted = [...frames.deltas].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  console.log(`catalogue with ${count} titles (grid ${Math.round(items)} px tall, scrolled ${Math.round(frames.scrolled)} px in ${SCROLL_MS} ms)`);
  console.log(`  first poster drawn: ${firstPosterMs.toFixed(0)} ms after navigation`);
  console.log(`  frames while scrolling: ${sorted.length}, median ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms; long tasks: ${frames.longTasks.length}`);
} finally {
  await browser.close();
  await site.close();
}
