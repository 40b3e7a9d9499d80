import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from '../support/session.js';
import { catalogueReplies } from './fixtures.js';

const searches = (journal) => ({
  anime: journal.filter((c) => c.what.startsWith('proxy https://graphql.anilist.co') && !/TRENDING_DESC/.test(c.body)).length,
  titles: journal.filter((c) => c.what.startsWith('/api/watch/search')).map((c) => c.what).sort(),
});

test('typing quickly sends one anime search after 120 ms of quiet and one title search per type after 350 ms', async () => {
  const { page, origin, journal, close } = await openPage({ app: true, handler: catalogueReplies(), clock: true });
  try {
    await page.goto(`${origin}/index.html`);
    await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
    await page.clock.runFor(100);
    await page.focus('#catalog-search');
    for (const key of 'blad') {
      await page.keyboard.type(key);
      await page.clock.runFor(60);
    }
    assert.deepEqual(searches(journal), { anime: 0, titles: [] });
    assert.equal(await page.textContent('.no-results'), 'searching...');
    // The debounce starts after the page's effects run, a frame after the key.
    await page.clock.runFor(59);
    assert.equal(searches(journal).anime, 0, 'not before 120 ms of quiet');
    await page.clock.runFor(41);
    await page.waitForFunction(() => true);
    assert.equal(searches(journal).anime, 1);
    assert.equal(searches(journal).titles.length, 0);
    await page.clock.runFor(180);
    assert.equal(searches(journal).titles.length, 0, 'not before 350 ms of quiet');
    await page.clock.runFor(60);
    await page.waitForFunction(() => document.querySelectorAll('.no-results').length === 0);
    assert.deepEqual(searches(journal), {
      anime: 1,
      titles: ['/api/watch/search?type=movie&q=blad&page=1', '/api/watch/search?type=tv&q=blad&page=1'],
    });
    const body = JSON.parse(journal.find((c) => c.what.startsWith('proxy https://graphql.anilist.co') && !/TRENDING_DESC/.test(c.body)).body);
    assert.equal(body.variables.search, 'blad');
  } finally {
    await close();
  }
});

test('the movies tab searches only movies and never anime; nothing matches shows the empty text', async () => {
  const { page, origin, journal, close } = await openPage({ app: true, handler: catalogueReplies() });
  try {
    await page.goto(`${origin}/index.html`);
    await page.click('#catalog-tab-movies');
    await page.fill('#catalog-search', 'zzzz');
    await page.waitForFunction(() => document.querySelector('.no-results')?.textContent === 'no matches were found... /ᐠ - ˕ -マ');
    assert.deepEqual(searches(journal), { anime: 0, titles: ['/api/watch/search?type=movie&q=zzzz&page=1'] });
    await page.fill('#catalog-search', '');
    await page.waitForSelector('.catalog-canvas');
  } finally {
    await close();
  }
});
