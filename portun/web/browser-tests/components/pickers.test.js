import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from '../support/session.js';

const json = (value, status = 200) => ({ status, body: JSON.stringify(value) });
const ANIKOTO = 'https://api.fake-anikoto.net/v1/';

async function mountPicker(page, origin, kind, props, { anikoto = false } = {}) {
  await page.goto(`${origin}/browser-tests/support/harness.html`);
  await page.evaluate(({ kind, props, anikoto, endpoint }) => {
    if (anikoto) window.harness.nalvo.configureAnimeEndpoints({ anikoto: endpoint });
    window.harness.mount('picker', { kind, props });
  }, { kind, props, anikoto, endpoint: ANIKOTO });
}

const playedUrls = (page) => page.evaluate(() => window.harness.played.map(([url]) => url));

test('an anime in two parts of 12 and 13 lists 25 episodes; 14 plays the second part\'s episode 2', async () => {
  const { page, origin, journal, close } = await openPage({ handler: () => json({}, 404) });
  try {
    await mountPicker(page, origin, 'anime', {
      title: 'Split Cour',
      seasons: [{
        id: 1, number: 1, title: 'Split Cour', format: 'TV',
        parts: [{ title: 'Split Cour', ids: { anilist: '10' }, episodeCount: 12 }, { title: 'Split Cour Part 2', ids: { anilist: '11' }, episodeCount: 13 }],
      }],
    });
    await page.waitForFunction(() => document.querySelectorAll('.episode-picker-btn').length === 25);
    await page.locator('.episode-picker-btn', { hasText: /^14$/ }).click();
    const [url] = await playedUrls(page);
    const params = new URL(url).searchParams;
    assert.equal(params.get('episode'), '14');
    assert.equal(params.get('source_episode'), '2');
    assert.equal(params.get('anilist_id'), '11');
    assert.deepEqual(JSON.parse(params.get('episode_parts')).map((r) => [r.start, r.end]), [[1, 12], [13, 25]]);
    assert.ok(journal.every((call) => call.what.startsWith('/api/anime/')), 'counts asked of the metadata service only');
  } finally {
    await close();
  }
});

test('an anime picker opened with episode 5 plays it once the anikoto list has loaded', async () => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const { page, origin, journal, close } = await openPage({
    handler: async ({ what }) => {
      if (!what.startsWith(`proxy ${ANIKOTO}series/`)) return json({}, 404);
      await held;
      return json({ data: { episodes: Array.from({ length: 8 }, (_, i) => ({ number: i + 1, episode_embed_id: 500 + i + 1, embed_url: { sub: 'x' } })) } });
    },
  });
  try {
    await mountPicker(page, origin, 'anime', { title: 'Frieren', ids: { anikoto: '77', mal: '52991' }, episodeCount: 28, initialEpisode: 5 }, { anikoto: true });
    await page.waitForFunction(() => document.querySelector('.episode-picker-modal-label')?.textContent === 'fetching episodes...');
    assert.deepEqual(await playedUrls(page), [], 'nothing plays before the list');
    release();
    await page.waitForFunction(() => window.harness.played.length > 0);
    await page.waitForFunction(() => document.querySelectorAll('.episode-picker-btn').length === 8);
    const urls = await playedUrls(page);
    assert.equal(urls.length, 1);
    const params = new URL(urls[0]).searchParams;
    assert.equal(params.get('episode'), '5');
    assert.equal(params.get('anikoto_episode_id'), '505');
    assert.equal(params.get('episode_count'), '28', 'the larger of the known count and the list');
    assert.equal(journal.filter((c) => c.what.includes('series/77')).length, 1);
  } finally {
    await close();
  }
});

test('a show whose details fail still offers season 1; titles from outside stay text', async () => {
  const { page, origin, journal, close } = await openPage({
    handler: ({ what }) => {
      if (what.startsWith('/api/watch/details')) return json({ error: 'down' }, 502);
      return json({ seriesId: '1399', number: 1, episodes: [{ number: 1, name: 'Winter <img src=x onerror="window.pwned=1"> Is Coming' }, { number: 2, name: 'The Kingsroad' }] });
    },
  });
  try {
    await mountPicker(page, origin, 'show', { id: '1399', title: '<b>Show</b>', language: 'en' });
    await page.waitForSelector('.episode-picker-btn');
    assert.equal(await page.locator('[role="status"]').textContent(), 'season list could not be loaded; showing season 1... /ᐠ - ˕ -マ');
    assert.equal(await page.locator('.episode-picker-modal h2').textContent(), '<b>Show</b>');
    const first = page.locator('.episode-picker-btn').first();
    assert.equal(await first.getAttribute('aria-label'), 'episode 1: winter <img src=x onerror="window.pwned=1"> is coming');
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.ok(journal.some((c) => c.what === '/api/watch/season?id=1399&season=1'));
    await page.locator('.episode-picker-btn', { hasText: /^2$/ }).click();
    const params = new URL((await playedUrls(page))[0]).searchParams;
    assert.deepEqual([params.get('season'), params.get('episode'), params.get('episodeName'), params.get('episode_count')], ['1', '2', 'S1E2', '2']);
  } finally {
    await close();
  }
});

test('show seasons: specials last, labelled with their year; closing runs onClose after the animation', async () => {
  const { page, origin, close } = await openPage({
    handler: ({ what }) => (what.startsWith('/api/watch/details')
      ? json({ id: '1399', type: 'tv', title: 'Show', seasons: [{ number: 0, episodeCount: 2 }, { number: 1, episodeCount: 10, airDate: '2011-04-17' }, { number: 2, episodeCount: 10 }, { number: 3, episodeCount: 0 }] })
      : json({ seriesId: '1399', number: 1, episodes: [{ number: 1 }] })),
  });
  try {
    await mountPicker(page, origin, 'show', { id: '1399', title: 'Show' });
    await page.waitForSelector('.episode-season-tab');
    assert.deepEqual(await page.locator('.episode-season-label').allTextContents(), ['season 1 · 2011', 'season 2', 'specials']);
    assert.equal(await page.locator('.episode-season-tab.is-active').getAttribute('aria-selected'), 'true');
    assert.equal(await page.evaluate(() => document.getElementById('overlay').classList.contains('show')), true);
    await page.locator('.episode-picker-modal-close').click();
    await page.waitForFunction(() => window.harness.closed.length === 1);
    assert.equal(await page.evaluate(() => document.getElementById('overlay').classList.contains('show')), false);
  } finally {
    await close();
  }
});
