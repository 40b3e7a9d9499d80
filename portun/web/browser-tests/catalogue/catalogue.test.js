import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { resolve } from 'node:path';
import { test } from 'node:test';
import { makeProxyKey } from '../../src/shared/proxyKey.js';
import { later } from '../../tests/support/fakes.js';
import { openPage } from '../support/session.js';
import { catalogueReplies, manyTitles } from './fixtures.js';

const ARTIFACTS = resolve(import.meta.dirname, '../../../../build/test-artifacts');

// How many pixels of the canvas are the fixture poster's red (drawn dimmed).
const redPixels = () => {
  const canvas = document.querySelector('.catalog-canvas');
  if (!canvas || canvas.width === 0 || canvas.height === 0) return 0;
  const probe = document.createElement('canvas');
  probe.width = canvas.width;
  probe.height = canvas.height;
  const ctx = probe.getContext('2d');
  ctx.drawImage(canvas, 0, 0);
  const { data } = ctx.getImageData(0, 0, probe.width, probe.height);
  let count = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] > 120 && data[i + 1] < 60 && data[i + 2] < 60) count += 1;
  return count;
};

const waitForPosters = (page) => page.waitForFunction(redPixels);

// A page whose feeds stay unanswered until `held` is resolved; posters answer at once.
async function openHoldingFeeds() {
  const held = later();
  const replies = catalogueReplies();
  const opened = await openPage({
    app: true,
    handler: async (call) => (call.what.startsWith('cover ') ? replies(call) : (await held.promise, replies(call))),
  });
  return { held, ...opened };
}

test('the first load asks each feed once, stores the snapshot and draws the posters', async () => {
  const { page, origin, journal, close } = await openPage({ app: true, handler: catalogueReplies() });
  try {
    await page.goto(`${origin}/index.html`);
    await waitForPosters(page);
    const watch = journal.filter((c) => c.what.startsWith('/api/watch/')).map((c) => c.what).sort();
    assert.deepEqual(watch, [
      '/api/watch/discover?type=movie&category=popular&page=1',
      '/api/watch/discover?type=movie&category=top_rated&page=1',
      '/api/watch/discover?type=movie&category=trending&page=1',
      '/api/watch/discover?type=tv&category=popular&page=1',
      '/api/watch/discover?type=tv&category=top_rated&page=1',
      '/api/watch/discover?type=tv&category=trending&page=1',
      '/api/watch/home?',
    ]);
    const trending = journal.filter((c) => c.what.startsWith('proxy https://graphql.anilist.co'));
    assert.equal(trending.length, 1);
    assert.match(trending[0].body, /TRENDING_DESC/);
    assert.match(trending[0].body, /perPage: 50/);
    await page.waitForFunction(() => {
      const stored = JSON.parse(localStorage.getItem('nalvo:feed:v1') ?? 'null');
      return stored?.titles?.movie?.length === 3 && stored.titles.tv.length === 2 && stored.anime.length === 2;
    });
    assert.ok(await page.evaluate(redPixels) > 1000);
    await mkdir(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: resolve(ARTIFACTS, 'catalogue-posters.png') });
  } finally {
    await close();
  }
});

test('a fresh snapshot shows posters while every feed is still unanswered', async () => {
  const { held, page, origin, close } = await openHoldingFeeds();
  try {
    await page.goto(`${origin}/index.html`);
    await page.evaluate(() => localStorage.setItem('nalvo:feed:v1', JSON.stringify({
      at: Date.now(),
      anime: [],
      titles: {
        movie: [{ id: '7', type: 'movie', title: 'Stored Film', posterUrl: `${location.origin}/!cover!/abc/` }],
        tv: [],
      },
    })));
    await page.reload();
    await waitForPosters(page);
    assert.equal(await page.textContent('.no-results'), 'fetching more titles...');
  } finally {
    held.resolve();
    await close();
  }
});

test('failed feeds: the anime tab and the movies tab say so', async () => {
  const { page, origin, close } = await openPage({
    app: true,
    handler: catalogueReplies({
      overrides: ({ what }) => (what.startsWith('proxy https://graphql.anilist.co') || what.startsWith('/api/watch/')
        ? { status: 500, body: '' } : null),
    }),
  });
  try {
    await page.goto(`${origin}/index.html`);
    await page.click('#catalog-tab-anime');
    await page.waitForFunction(() => document.querySelector('.no-results')?.textContent === 'failed to fetch anime data... /ᐠ - ˕ -マ');
    assert.equal(await page.getAttribute('#catalog-search', 'placeholder'), 'search for any anime... ◝(ᵔᗜᵔ)◜');
    await page.click('#catalog-tab-movies');
    await page.waitForFunction(() => document.querySelector('.no-results')?.textContent === 'failed to fetch movies and shows... /ᐠ - ˕ -マ');
    assert.equal(await page.getAttribute('#catalog-tab-movies', 'aria-selected'), 'true');
    assert.equal(await page.$('.catalog-canvas'), null);
  } finally {
    await close();
  }
});

test('while nothing has answered, the grid shows its skeleton and the search says it is fetching', async () => {
  const held = later();
  const { page, origin, close } = await openPage({ app: true, handler: async () => { await held.promise; return { status: 500 }; } });
  try {
    await page.goto(`${origin}/index.html`);
    await page.waitForSelector('.catalog-canvas');
    assert.equal(await page.getAttribute('#catalog-search', 'placeholder'), 'fetching titles...');
    const height = await page.evaluate(() => document.querySelector('.catalog-canvas-area').getBoundingClientRect().height);
    const width = await page.evaluate(() => document.querySelector('.catalog-canvas-area').clientWidth);
    const columns = Math.floor((width + 12) / 162);
    const card = (width - (columns - 1) * 12) / columns * 1.5;
    assert.ok(Math.abs(height - (Math.ceil(18 / columns) * (card + 12) - 12)) < 1, 'eighteen placeholder cards');
  } finally {
    held.resolve();
    await close();
  }
});

// Counts the canvas's fills, so a test can tell whether the page redraws it.
function countCanvasFills() {
  window.canvasFills = 0;
  const fill = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function countedFill(...args) {
    window.canvasFills += 1;
    return fill.apply(this, args);
  };
}

const afterFrames = (page, frames) => page.evaluate((count) => new Promise((done) => {
  const step = (left) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
  step(count);
}), frames);

const runningShimmers = () => document.getAnimations()
  .filter((animation) => animation.animationName === 'catalog-shimmer' && animation.playState === 'running').length;

test('the skeleton shimmers on every placeholder card without the page redrawing the canvas, and stops for the posters', async () => {
  const { held, page, origin, close } = await openHoldingFeeds();
  try {
    await page.addInitScript(countCanvasFills);
    await page.goto(`${origin}/index.html`);
    await page.waitForSelector('.catalog-canvas');
    await page.waitForFunction(runningShimmers);
    await afterFrames(page, 3);
    const before = await page.evaluate(() => window.canvasFills);
    assert.ok(before > 0, 'the placeholders are drawn');
    await afterFrames(page, 20);
    assert.equal(await page.evaluate(() => window.canvasFills), before, 'no fills while only the shimmer moves');
    assert.equal(await page.evaluate(runningShimmers), 18);
    held.resolve();
    await waitForPosters(page);
    assert.equal(await page.evaluate(runningShimmers), 0);
  } finally {
    held.resolve();
    await close();
  }
});

test('with reduced motion the skeleton holds still', async () => {
  const held = later();
  const { page, origin, close } = await openPage({ app: true, handler: async () => { await held.promise; return { status: 500 }; } });
  try {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(`${origin}/index.html`);
    await page.waitForSelector('.catalog-canvas');
    await afterFrames(page, 5);
    assert.equal(await page.evaluate(runningShimmers), 0);
  } finally {
    held.resolve();
    await close();
  }
});

// Poster red in the canvas's lowest rows of pixels: the band's last row of
// cards, below the viewport.
const redAtCanvasBottom = () => {
  const canvas = document.querySelector('.catalog-canvas');
  const rows = Math.min(canvas.height, 120);
  const { data } = canvas.getContext('2d').getImageData(0, canvas.height - rows - 40, canvas.width, rows);
  let count = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] > 120 && data[i + 1] < 60 && data[i + 2] < 60) count += 1;
  return count;
};

test('the rows the canvas holds below the viewport are drawn with their posters without any scrolling', async () => {
  const { page, origin, journal, close } = await openPage({ app: true, handler: catalogueReplies(manyTitles(300)) });
  try {
    await page.goto(`${origin}/index.html`);
    await waitForPosters(page);
    // The canvas comes to reach well below the viewport, and those rows hold posters.
    await page.waitForFunction(() => document.querySelector('.catalog-canvas').getBoundingClientRect().bottom > innerHeight + 200);
    await page.waitForFunction(redAtCanvasBottom);
    assert.equal(await page.evaluate(() => scrollY + document.querySelector('.meow').scrollTop), 0);
    const covers = journal.filter((call) => call.what.startsWith('cover ')).length;
    const columns = await page.evaluate(() => Math.floor((document.querySelector('.catalog-canvas-area').clientWidth + 12) / 162));
    assert.ok(covers >= columns * 6, `${covers} posters asked for`);
  } finally {
    await close();
  }
});

test('a large catalogue is kept for the next start with every title and its own cover address', async () => {
  const { page, origin, close } = await openPage({ app: true, handler: catalogueReplies(manyTitles(300)) });
  try {
    await page.goto(`${origin}/index.html`);
    await waitForPosters(page);
    // The anime feed's own save (of no anime) may come first, with no titles.
    const text = await page.waitForFunction(() => {
      const value = localStorage.getItem('nalvo:feed:v1');
      return JSON.parse(value ?? 'null')?.titles.movie.length > 0 && value;
    });
    const stored = JSON.parse(await text.jsonValue());
    assert.deepEqual(Object.keys(stored), ['titles', 'anime', 'at']);
    for (const type of ['movie', 'tv']) {
      assert.equal(stored.titles[type].length, 150);
      for (const record of stored.titles[type]) {
        assert.deepEqual(Object.keys(record), ['id', 'type', 'title', 'year', 'rating', 'posterUrl']);
        const outside = `https://image.tmdb.org/t/p/w342/${type}${record.id}.jpg`;
        assert.equal(record.posterUrl, `${origin}/!cover!/${makeProxyKey(outside)}/`);
      }
    }
  } finally {
    await close();
  }
});
