// A first run with nothing configured, through the real executable: the home
// page and the player name the settings that are missing and the README's
// section, instead of "failed to fetch" or "unavailable from all providers",
// and the start-up log names what is not configured.
import assert from 'node:assert/strict';
import { resolve } from 'node:path';
import { test } from 'node:test';
import { openPage, openUnfakedPage, startApp, unconfiguredEnv } from '../support/session.js';

const binary = process.env.NALVO_BINARY ? resolve(process.env.NALVO_BINARY) : null;
const needsApp = binary ? {} : { skip: 'NALVO_BINARY names no built nalvo' };

// Nothing named, and the public APIs' own addresses switched off too, so
// that nothing is reached outside this machine; the default log filter.
const unconfigured = unconfiguredEnv;

const README = '"Getting something to play" in the README';
const ANIME = 'player.html?title=Frieren&anilist_id=154587&episode=1&episode_count=28&language=sub';
const MOVIE = 'player.html?title=The%20Matrix&media_type=movie&tmdb_id=603&language=en';
const shownText = (page, selector) => page.locator(selector).first().textContent({ timeout: 20000 });

// The player's error once it names what to set.
async function playerError(page, address) {
  await page.goto(address);
  await page.waitForFunction(() => document.querySelector('.video-loading.is-error .loading-status')
    ?.textContent.includes('NALVO_ENDPOINT_'), undefined, { timeout: 30000 });
  return shownText(page, '.video-loading.is-error .loading-status');
}

test('a first run names the missing settings on the home page, in the player and in the log', needsApp, async () => {
  const app = await startApp(binary, unconfigured());
  const { page, close } = await openUnfakedPage(app);
  try {
    await page.goto(`${app.origin}/index.html`);
    const home = await shownText(page, '.catalog-page .no-results');
    assert.match(home, /movie and show catalogue is not configured: set NALVO_ENDPOINT_CATALOGUE_API or NALVO_ENDPOINT_CATALOGUE_API_MIRROR/);
    assert.match(home, /AniList is not configured: set NALVO_ENDPOINT_ANILIST_GRAPHQL/);
    assert.ok(home.includes(README), home);
    assert.doesNotMatch(home, /failed to fetch/);

    // The movies tab: only the catalogue's settings.
    await page.click('#catalog-tab-movies');
    await page.waitForFunction(() => !document.querySelector('.catalog-page .no-results')?.textContent.includes('AniList'));
    assert.match(await shownText(page, '.catalog-page .no-results'), /NALVO_ENDPOINT_CATALOGUE_API/);

    // Each kind names the providers that could play it.
    for (const [path, words] of [
      [ANIME, /^no anime stream provider is configured; set any of NALVO_ENDPOINT_MEGAPLAY_SITE, .*NALVO_ENDPOINT_MOVY_API /],
      [MOVIE, /^no movie or show stream provider is configured; set any of NALVO_ENDPOINT_TITLES_API, NALVO_ENDPOINT_MOVY_API /],
    ]) {
      const player = await playerError(page, `${app.origin}/${path}`);
      assert.match(player, words, path);
      assert.ok(player.includes(README), player);
      assert.doesNotMatch(player, /unavailable from all providers/);
    }

    // Under the default log filter, both components say what is missing.
    assert.match(app.log, /outside services not configured endpoints=(\w+,)*MEGAPLAY_SITE,/);
    assert.match(app.log, /metadata services not configured endpoints=ANILIST_GRAPHQL,/);
  } finally {
    await close();
    await app.close();
  }
});

// An anime provider alone, as the README's first example has it, plays no
// movie: the player names the movie and show providers' settings instead of
// calling the movie unavailable (or an episode).
test('with only an anime provider named, a movie names the movie and show providers\' settings', needsApp, async () => {
  const app = await startApp(binary, { ...unconfigured(), NALVO_ENDPOINT_MEGAPLAY_SITE: 'https://megaplay.fake-nalvo.net' });
  const { page, close } = await openUnfakedPage(app);
  try {
    const player = await playerError(page, `${app.origin}/${MOVIE}`);
    assert.equal(player, 'no movie or show stream provider is configured; set any of NALVO_ENDPOINT_TITLES_API, '
      + `NALVO_ENDPOINT_MOVY_API (${README})... /ᐠ - ˕ -マ`);
    const info = await page.evaluate(async () => {
      const reply = await fetch('/stream/info?media_type=movie&tmdb_id=603&language=en');
      return { status: reply.status, kind: reply.headers.get('x-error-class'), text: await reply.text() };
    });
    assert.deepEqual([info.status, info.kind], [503, 'not-configured']);
    assert.doesNotMatch(info.text, /episode/);
  } finally {
    await close();
    await app.close();
  }
});

// The same pages on the replies alone, as the servers shape them: the texts
// shown are the servers' own, whatever the status says.
test('the pages show the servers\' not-configured texts, not an outage', async () => {
  const catalogue = 'the movie and show catalogue is not configured: set NALVO_ENDPOINT_CATALOGUE_API (x)';
  const engine = 'no stream provider is configured; set any of NALVO_ENDPOINT_MEGAPLAY_SITE (x)';
  const handler = ({ what }) => {
    if (what === '/api/anime/endpoints') return { body: JSON.stringify({ anikoto: null, anilist: null, kitsu: null }) };
    if (what.startsWith('/api/watch/')) {
      return { status: 503, body: JSON.stringify({ code: 'NOT_CONFIGURED', error: catalogue, missing: ['NALVO_ENDPOINT_CATALOGUE_API'] }) };
    }
    if (what.startsWith('/stream/info')) {
      return { status: 503, body: engine, contentType: 'text/plain', headers: { 'x-error-class': 'not-configured' } };
    }
    return { status: 404, body: 'this episode is unavailable from all providers', contentType: 'text/plain' };
  };
  const { page, origin, close } = await openPage({ handler });
  try {
    await page.goto(`${origin}/index.html`);
    const home = await shownText(page, '.catalog-page .no-results');
    assert.ok(home.startsWith(catalogue), home);
    assert.match(home, /AniList is not configured: set NALVO_ENDPOINT_ANILIST_GRAPHQL/);
    // The playlist's 404 and the information's answer come in either order;
    // once the engine has said it, its words replace the other text.
    await page.goto(`${origin}/player.html?title=Frieren&anilist_id=154587&episode=1&episode_count=28&language=sub`);
    await page.waitForFunction((words) => document.querySelector('.video-loading.is-error .loading-status')
      ?.textContent.startsWith(words), engine, { timeout: 30000 });
    assert.doesNotMatch(await shownText(page, '.video-loading.is-error .loading-status'), /unavailable from all providers/);
  } finally {
    await close();
  }
});

// The playlists answer the same refusal with a 503: once the engine has said
// that nothing is configured, the source stops. No outage retry, no retry of
// hls.js's own and no 4k fallback asks the playlist again, and the error
// screen and its "try again" stay where the viewer is about to press them.
test('once the engine says nothing is configured, the player asks nothing more until "try again"', async () => {
  const engine = 'no anime stream provider is configured; set any of NALVO_ENDPOINT_MEGAPLAY_SITE (x)';
  const handler = ({ what }) => (what.startsWith('/stream/')
    ? { status: 503, body: engine, contentType: 'text/plain', headers: { 'x-error-class': 'not-configured' } }
    : { status: 404, body: '' });
  const { page, origin, close } = await openPage({ handler });
  const playlists = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/stream/anikoto') playlists.push(request.url());
  });
  const saysEngine = () => page.waitForFunction((words) => document.querySelector('.video-loading.is-error .loading-status')
    ?.textContent.startsWith(words), engine, { timeout: 30000 });
  try {
    // The default quality, which starts the source over without 4k when a
    // playlist fails.
    await page.goto(`${origin}/${ANIME}`);
    await saysEngine();
    const retry = await page.waitForSelector('.video-loading.is-error .player-retry');
    const asked = playlists.length;
    // Past hls.js's retry delay and a fallback's round trip.
    await page.waitForTimeout(2500);
    assert.equal(await retry.evaluate((button) => button.isConnected), true, 'the error screen stays put');
    assert.equal(playlists.length, asked);
    assert.equal(await page.evaluate(() => window.__nalvoStreamDiagnostics.filter((e) => e.stage === 'outage_retry').length), 0);

    const askedAgain = page.waitForRequest((request) => new URL(request.url()).pathname === '/stream/anikoto');
    await retry.click();
    await askedAgain;
    await saysEngine();
  } finally {
    await close();
  }
});
