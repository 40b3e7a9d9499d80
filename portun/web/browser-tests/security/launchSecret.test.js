// The launch secret in a browser, against the real app (NALVO_BINARY) with
// no outside service named: another server on 127.0.0.1 that sets a cookie
// of the secret's name locks nobody out, and a tab left open across a
// restart says what to do instead of an outage that "try again" would not
// mend; in the app's window the page asks the shell, once, to reload it.
// The player's hls.js loads tell the refusal as the page's fetches do.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { resolve } from 'node:path';
import { test } from 'node:test';
import { RESTARTED_TEXT } from '../../src/shared/secretRefusal.js';
import { openPlayer } from '../support/playerPage.js';
import {
  openAppAddress, openUnfakedPage, session, startApp, unconfiguredEnv,
} from '../support/session.js';

const binary = process.env.NALVO_BINARY ? resolve(process.env.NALVO_BINARY) : null;
const needsApp = binary ? {} : { skip: 'NALVO_BINARY names no built nalvo' };

const ANIME = 'player.html?title=Frieren&anilist_id=154587&episode=1&episode_count=28&language=sub';
// What the engine says with no provider named: its own answer, so the
// player's requests reached it.
const ENGINE_WORDS = /^no anime stream provider is configured; set any of NALVO_ENDPOINT_/;
const ERROR = '.video-loading.is-error .loading-status';
const shownError = (page) => page.locator(ERROR).first().textContent({ timeout: 30000 });

// Another program's web server on 127.0.0.1, which answers every page with `headers`.
const serveOtherSite = (headers) => new Promise((done) => {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', ...headers });
    res.end('<!doctype html><title>another site</title><body>another site</body>');
  });
  server.listen(0, '127.0.0.1', () => done({
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((closed) => server.close(closed)),
  }));
});

// The player's error once it is one of `words`.
async function playerSays(page, words) {
  await page.waitForFunction(([selector, sources]) => {
    const text = document.querySelector(selector)?.textContent ?? '';
    return sources.some((source) => new RegExp(source).test(text));
  }, [ERROR, words.map((w) => (w instanceof RegExp ? w.source : w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))], { timeout: 30000 });
  return shownError(page);
}

test('a cookie of the secret\'s name set by another server on 127.0.0.1 does not stop the player', needsApp, async () => {
  const app = await startApp(binary, unconfiguredEnv());
  const name = `nalvo_${new URL(app.origin).port}`;
  // Cookies do not tell ports apart: this one is kept for 127.0.0.1, and
  // sent beside the secret to every address of the app under /stream.
  const other = await serveOtherSite({ 'set-cookie': `${name}=junk; Path=/stream` });
  // The user's browser visits both: no request of the context is held back.
  const { browser } = await session();
  const context = await browser.newContext();
  const close = () => context.close();
  try {
    await openAppAddress(context, app.address);
    const page = await context.newPage();
    await page.goto(other.url);
    const values = (await page.context().cookies(`${app.origin}/stream/info`)).filter((c) => c.name === name);
    assert.deepEqual(values.map((c) => (c.value === 'junk' ? 'junk' : 'the secret')).sort(), ['junk', 'the secret']);

    await page.goto(`${app.origin}/${ANIME}`);
    const said = await playerSays(page, [ENGINE_WORDS, RESTARTED_TEXT, /^unable to load/]);
    assert.match(said, ENGINE_WORDS);
    const reads = await page.evaluate(async () => {
      const read = async (path) => (await fetch(path)).status;
      return { metrics: await read('/stream/metrics'), info: await read('/stream/info?anilist_id=1&episode=1') };
    });
    assert.equal(reads.metrics, 200);
    assert.notEqual(reads.info, 403);
    assert.equal(await page.locator('.restart-notice').count(), 0);

    // Two values, neither of them the secret: refused, and the page says why.
    await page.context().addCookies([{ name, value: '0'.repeat(64), url: app.origin }]);
    const refused = await page.evaluate(async () => {
      const reply = await fetch('/stream/metrics');
      return { status: reply.status, mark: reply.headers.get('x-nalvo-secret') };
    });
    assert.deepEqual(refused, { status: 403, mark: 'required' });
    await page.locator('.restart-notice').waitFor({ timeout: 10000 });
    // As a program sends them.
    const program = await fetch(`${app.origin}/stream/metrics`, { headers: { cookie: `${name}=junk; ${name}=${'1'.repeat(64)}` } });
    assert.equal(program.status, 403);
  } finally {
    await close();
    await other.close();
    await app.close();
  }
});

test('a tab left open across a restart says that Nalvo was started again, and a window asks once to reload', needsApp, async () => {
  const first = await startApp(binary, unconfiguredEnv());
  let second = null;
  const player = await openUnfakedPage(first);
  const catalogue = await openUnfakedPage(first);
  const windowed = await openUnfakedPage(first);
  try {
    await player.page.goto(`${first.origin}/${ANIME}`);
    assert.match(await playerSays(player.page, [ENGINE_WORDS]), ENGINE_WORDS);
    await catalogue.page.goto(`${first.origin}/index.html`);
    // The window's bridge, as its script defines it: the page's messages to the shell.
    await windowed.page.addInitScript(() => {
      window.sent = [];
      window.ipc = Object.freeze({ postMessage: (message) => window.sent.push(String(message)) });
    });
    await windowed.page.goto(`${first.origin}/index.html`);

    await first.stop();
    second = await startApp(binary, unconfiguredEnv(), { data: first.data });
    assert.equal(second.origin, first.origin, 'the data folder keeps its port');

    // The player, asked to try again, meets the new run's refusal.
    await player.page.click('.player-retry');
    const said = await playerSays(player.page, [RESTARTED_TEXT, /^unable to load/, /please try again/, ENGINE_WORDS]);
    assert.equal(said, RESTARTED_TEXT);
    assert.match(said, /started again/);
    assert.match(said, /"serving Nalvo at" line/);
    // "Try again" would only meet the refusal again: it is not offered.
    assert.equal(await player.page.locator('.player-retry', { hasText: 'try again' }).count(), 0);
    await player.page.locator('.restart-notice', { hasText: RESTARTED_TEXT }).waitFor({ timeout: 10000 });

    // Any request of a page tells it, the catalogue's as the player's.
    const status = await catalogue.page.evaluate(async () => (await fetch('/api/anime/metrics')).status);
    assert.equal(status, 403);
    await catalogue.page.locator('.restart-notice', { hasText: RESTARTED_TEXT }).waitFor({ timeout: 10000 });

    // In the window, the page asks the shell to reload it, once however many
    // requests are refused (the shell hands the secret over again first).
    await windowed.page.evaluate(async () => {
      for (const path of ['/stream/metrics', '/api/anime/metrics', '/stream/metrics']) await fetch(path);
    });
    assert.deepEqual(await windowed.page.evaluate(() => window.sent), ['reload']);

    // The new printed address lets the browser in again.
    await player.page.goto(second.address);
    assert.equal(player.page.url(), `${second.origin}/`);
  } finally {
    await player.close();
    await catalogue.close();
    await windowed.close();
    if (second) await second.close();
    else await first.close();
  }
});

// The player's own loads go through hls.js, not the page's fetch: a playlist
// refused for an earlier run's secret says the same, where any other 403
// would say that the episode could not be loaded.
test('a playlist load of hls.js that meets the refusal says that Nalvo was started again', async () => {
  const refused = [];
  const { page, close } = await openPlayer({
    routes: (context) => context.route((url) => url.pathname === '/stream/anikoto', (route) => {
      refused.push(route.request().url());
      return route.fulfill({
        status: 403, contentType: 'text/plain; charset=utf-8', body: 'This address opens only from Nalvo\'s window',
        headers: { 'x-nalvo-secret': 'required', 'cache-control': 'no-store' },
      });
    }),
  });
  try {
    const said = await playerSays(page, [RESTARTED_TEXT, /^unable to load/, /please try again/]);
    assert.equal(said, RESTARTED_TEXT);
    assert.ok(refused.length >= 1);
    assert.equal(await page.locator('.player-retry', { hasText: 'try again' }).count(), 0);
    await page.locator('.restart-notice', { hasText: RESTARTED_TEXT }).waitFor({ timeout: 10000 });
  } finally {
    await close();
  }
});
