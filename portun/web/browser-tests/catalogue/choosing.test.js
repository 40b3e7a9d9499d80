import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from '../support/session.js';
import { catalogueReplies } from './fixtures.js';

const focusedId = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.className || null);

async function catalogueReady(page, origin, path = '/index.html') {
  await page.goto(`${origin}${path}`);
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('nalvo:feed:v1') ?? 'null')?.titles?.movie?.length > 0);
  await page.waitForSelector('.catalog-canvas');
}

// The options of the listbox named "catalog" in the browser's own
// accessibility tree, the one a screen reader is given. (Playwright's role
// locators take the clipped list of options for hidden, as it is never seen.)
async function catalogOptionsRead(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const list = nodes.find((node) => node.role?.value === 'listbox' && node.name?.value === 'catalog');
  return (list?.childIds ?? []).map((id) => byId.get(id)).filter((node) => node?.role?.value === 'option')
    .map((node) => node.name?.value);
}

test('keyboard: arrows move along the grid, up leaves it for the search, Enter plays a movie after prewarming it', async () => {
  const { page, origin, journal, close } = await openPage({ app: true, handler: catalogueReplies() });
  try {
    await catalogueReady(page, origin);
    await page.focus('.catalog-canvas');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedId(page), 'catalog-search');
    await page.focus('.catalog-canvas');
    await Promise.all([page.waitForURL(/player\.html/), page.keyboard.press('Enter')]);
    const url = new URL(page.url());
    assert.equal(url.pathname, '/player.html');
    assert.deepEqual(
      ['title', 'media_type', 'tmdb_id', 'language', 'year'].map((key) => url.searchParams.get(key)),
      ['Spirited Away', 'movie', '101', 'en', '2001'],
    );
    assert.match(url.searchParams.get('poster'), /\/!cover!\//);
    const prewarms = journal.filter((c) => c.what.startsWith('/stream/info') && c.what.includes('session=prewarm'));
    assert.equal(prewarms.length, 1);
    assert.doesNotMatch(prewarms[0].what, /episode=/);
    assert.match(prewarms[0].what, /media_type=movie&tmdb_id=101/);
  } finally {
    await close();
  }
});

test('a screen reader reads the grid as a list of its cards by title, follows the focus, and chooses the card it activates', async () => {
  const { page, origin, close } = await openPage({ app: true, handler: catalogueReplies() });
  try {
    await catalogueReady(page, origin);
    await page.waitForSelector('.catalog-canvas-options [role="option"]', { state: 'attached' });
    assert.deepEqual((await catalogOptionsRead(page)).slice(0, 2), ['Spirited Away', 'Breaking Bad']);
    const options = await page.$$eval('.catalog-canvas-options [role="option"]', (list) => list.map((o) => ({
      name: o.textContent, position: o.getAttribute('aria-posinset'), size: o.getAttribute('aria-setsize'),
    })));
    assert.deepEqual(options.slice(0, 2).map((o) => [o.name, o.position]), [['Spirited Away', '1'], ['Breaking Bad', '2']]);
    assert.ok(options.every((o) => o.size === String(options.length)), JSON.stringify(options));
    const active = () => page.$eval('.catalog-canvas', (canvas) => {
      const option = document.getElementById(canvas.getAttribute('aria-activedescendant'));
      return option ? [option.textContent, option.getAttribute('aria-selected')] : null;
    });
    await page.focus('.catalog-canvas');
    assert.deepEqual(await active(), ['Spirited Away', 'true']);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => document.querySelector('.catalog-canvas').getAttribute('aria-activedescendant')?.endsWith('-1'));
    assert.deepEqual(await active(), ['Breaking Bad', 'true']);
    assert.equal(await page.getAttribute('.catalog-canvas-options [role="option"] >> nth=0', 'aria-selected'), 'false');
    // Activating an option clicks it (no position, like a keyboard's click):
    // the option's card opens, not the focused one.
    await page.keyboard.press('ArrowLeft');
    await page.dispatchEvent('.catalog-canvas-options [role="option"]:text-is("Breaking Bad")', 'click');
    await page.waitForSelector('.episode-picker-modal.modal-visible');
    assert.equal(await page.textContent('.episode-picker-modal h2'), 'Breaking Bad');
  } finally {
    await close();
  }
});

test('a movie with an unfinished record resumes at once, without a picker', async () => {
  const { page, origin, close } = await openPage({ app: true, handler: catalogueReplies() });
  try {
    await page.goto(`${origin}/index.html`);
    await page.evaluate(() => localStorage.setItem('nalvo-watch-progress', JSON.stringify([{
      type: 'movie', id: '101', title: 'Spirited Away', posterUrl: '/!cover!/none/', currentTime: 600, duration: 7500,
      updatedAt: Date.now(), completed: false, language: 'ja',
    }])));
    await catalogueReady(page, origin);
    await page.click('#catalog-tab-movies');
    await Promise.all([page.waitForURL(/player\.html/), page.click('.catalog-canvas', { position: { x: 20, y: 20 } })]);
    const url = new URL(page.url());
    assert.deepEqual(['tmdb_id', 'language', 'resume'].map((key) => url.searchParams.get(key)), ['101', 'ja', '600']);
  } finally {
    await close();
  }
});

test('a click on a show opens its episode picker; an episode goes to the player with season and episode', async () => {
  const { page, origin, close } = await openPage({ app: true, handler: catalogueReplies() });
  try {
    await catalogueReady(page, origin);
    await page.click('#catalog-tab-shows');
    await page.click('.catalog-canvas', { position: { x: 20, y: 20 } });
    await page.waitForSelector('.episode-picker-modal.modal-visible .episode-picker-btn');
    assert.equal(await page.textContent('.episode-picker-modal h2'), 'Breaking Bad');
    const tabs = await page.$$eval('.episode-season-tab', (list) => list.map((tab) => tab.textContent));
    assert.deepEqual(tabs, ['season 1', 'season 2']);
    assert.equal(await page.getAttribute('.episode-picker-btn >> nth=1', 'aria-label'), 'episode 2: episode 2 of 1');
    await Promise.all([page.waitForURL(/player\.html/), page.click('.episode-picker-btn >> nth=1')]);
    const url = new URL(page.url());
    assert.deepEqual(
      ['media_type', 'tmdb_id', 'season', 'episode', 'episodeName'].map((key) => url.searchParams.get(key)),
      ['tv', '201', '1', '2', 'S1E2'],
    );
  } finally {
    await close();
  }
});

test('an anime opens the anime picker and asks the metadata service for its identity', async () => {
  const { page, origin, journal, close } = await openPage({ app: true, handler: catalogueReplies() });
  try {
    await catalogueReady(page, origin);
    await page.click('#catalog-tab-anime');
    await page.click('.catalog-canvas', { position: { x: 20, y: 20 } });
    await page.waitForSelector('.episode-picker-modal.modal-visible');
    assert.equal(await page.textContent('.episode-picker-modal h2'), 'Frieren');
    await page.waitForFunction(() => document.querySelectorAll('.episode-picker-btn').length === 12);
    const identity = journal.find((c) => c.what === '/api/anime/identity/resolve');
    assert.equal(identity.method, 'POST');
    assert.equal(JSON.parse(identity.body).title, 'Frieren');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.episode-picker-modal', { state: 'detached' });
  } finally {
    await close();
  }
});

test('continue watching offers the stored show and resumes it where it stopped', async () => {
  const { page, origin, close } = await openPage({ app: true, handler: catalogueReplies() });
  try {
    await page.goto(`${origin}/index.html`);
    await page.evaluate(() => localStorage.setItem('nalvo-watch-progress', JSON.stringify([{
      type: 'tv', id: '201', title: 'Breaking Bad', posterUrl: '/!cover!/none/', currentTime: 2467, duration: 2800,
      updatedAt: Date.now(), completed: false, language: 'en', season: 1, episode: 2,
    }])));
    await page.reload();
    await page.waitForSelector('.watch-resume-card');
    assert.equal(await page.textContent('.watch-resume-card .watch-caption'), 'continue watching...');
    assert.equal(await page.textContent('.watch-resume-title'), 'Breaking Bad');
    assert.equal(await page.textContent('.watch-resume-meta'), 'resume s1 e2 · 41:07 · english');
    await page.fill('#catalog-search', 'x');
    await page.waitForSelector('.watch-resume-card', { state: 'detached' });
    await page.fill('#catalog-search', '');
    await Promise.all([page.waitForURL(/player\.html/), page.click('.watch-resume-card')]);
    assert.match(page.url(), /&resume=2467$/);
    assert.match(page.url(), /season=1&episode=2/);
  } finally {
    await close();
  }
});

test('a poster that keeps failing is tried four times before the no-cover icon shows', async () => {
  const tries = [];
  const { page, origin, close } = await openPage({
    app: true,
    handler: catalogueReplies({
      overrides: ({ what }) => {
        if (!what.startsWith('cover ')) return null;
        tries.push(what);
        return { status: 404 };
      },
    }),
    clock: true,
  });
  try {
    const requested = [];
    page.on('request', (request) => {
      if (request.url().includes('/!cover!/gone/')) requested.push(request.url());
    });
    await page.goto(`${origin}/index.html`);
    await page.evaluate(() => localStorage.setItem('nalvo-anime-progress', JSON.stringify([{
      ids: { anilist: '1' }, title: 'Frieren', posterUrl: '/!cover!/gone/', currentTime: 30, duration: 1400,
      updatedAt: Date.now(), completed: false, language: 'sub', episode: 3,
    }])));
    await page.reload();
    await page.waitForSelector('.watch-resume-card');
    for (const step of [300, 1000, 2500]) {
      await page.clock.runFor(step + 50);
    }
    await page.waitForSelector('.watch-resume-card .no-cover .no-cover-icon');
    assert.equal(await page.textContent('.watch-resume-meta'), 'resume episode 3 · 0:30 · sub');
    assert.deepEqual(requested.map((u) => new URL(u).search), ['', '?image-retry=1', '?image-retry=2', '?image-retry=3']);
  } finally {
    await close();
  }
});

test('TV mode: the canvas takes the focus, arrows choose the card, Enter opens it', async () => {
  const { page, origin, close } = await openPage({ app: true, handler: catalogueReplies(), userAgent: 'Mozilla/5.0 (Linux) NalvoTV/1.0' });
  try {
    await catalogueReady(page, origin);
    await page.waitForFunction(() => document.activeElement?.classList.contains('catalog-canvas'));
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('tv-mode')), true);
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.episode-picker-modal.modal-visible');
    assert.equal(await page.textContent('.episode-picker-modal h2'), 'Breaking Bad');
  } finally {
    await close();
  }
});

test('turning adult content on reloads the anime feed', async () => {
  const { page, origin, journal, close } = await openPage({ app: true, handler: catalogueReplies() });
  try {
    await catalogueReady(page, origin);
    const trending = () => journal.filter((c) => c.what.startsWith('proxy https://graphql.anilist.co') && /TRENDING_DESC/.test(c.body));
    await page.waitForFunction(() => JSON.parse(localStorage.getItem('nalvo:feed:v1'))?.anime?.length > 0);
    assert.equal(trending().length, 1);
    const again = page.waitForResponse((response) => /TRENDING_DESC/.test(response.request().postData() ?? ''));
    await page.evaluate(() => {
      localStorage.setItem('animeAdultContent', 'true');
      window.dispatchEvent(new Event('animeAdultChanged'));
    });
    await again;
    assert.equal(trending().length, 2);
  } finally {
    await close();
  }
});
