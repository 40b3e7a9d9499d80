// TV mode as a remote drives it: leaving it with tv=0, and the player with
// arrows, Enter and Back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ANIME, openPlayer, reachTime, startPlayback } from '../support/playerPage.js';
import { openPage } from '../support/session.js';
import { isRoute } from '../support/streamTestbed.js';

const tvState = (page) => page.evaluate(() => ({
  tv: document.documentElement.classList.contains('tv-mode'), stored: localStorage.getItem('nalvo:tv'),
}));

test('tv=0 leaves TV mode, for later pages too', async () => {
  const { page, origin, close } = await openPage();
  try {
    await page.goto(`${origin}/index.html?tv=1`);
    assert.equal((await tvState(page)).tv, true);
    await page.goto(`${origin}/index.html?tv=0`);
    assert.equal((await tvState(page)).tv, false);
    await page.goto(`${origin}/index.html`);
    assert.equal((await tvState(page)).tv, false);
  } finally {
    await close();
  }
});

const focused = (page) => page.evaluate(() => {
  const element = document.activeElement;
  return {
    inControls: Boolean(element?.closest('.player-controls')),
    menu: element?.dataset?.menuTrigger ?? null,
    option: element?.getAttribute('role') === 'option',
  };
});

test('in TV mode the arrows reach every menu of the player, Enter opens one, Back closes it and then leaves', async () => {
  const { page, origin, close } = await openPlayer({ storage: { 'nalvo:tv': '1' } });
  try {
    await startPlayback(page);
    await page.waitForSelector('.player-language-selector');
    await page.keyboard.press('ArrowDown');
    assert.equal((await focused(page)).inControls, true);
    const seen = new Set();
    for (let i = 0; i < 20; i += 1) {
      await page.keyboard.press('ArrowRight');
      const now = await focused(page);
      assert.equal(now.inControls, true);
      if (now.menu) seen.add(now.menu);
    }
    for (const menu of ['episodes', 'language', 'audio', 'subtitles', 'quality']) assert.ok(seen.has(menu), `${menu} in ${[...seen]}`);
    // Back to the quality menu, open it and move into its options.
    for (let i = 0; i < 20 && (await focused(page)).menu !== 'quality'; i += 1) await page.keyboard.press('ArrowLeft');
    assert.equal((await focused(page)).menu, 'quality');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('[data-menu-trigger="quality"]', 'aria-expanded'), 'true');
    await page.keyboard.press('ArrowUp');
    assert.equal((await focused(page)).option, true);
    await page.keyboard.press('Escape');
    assert.equal(await page.getAttribute('[data-menu-trigger="quality"]', 'aria-expanded'), 'false');
    assert.equal((await focused(page)).menu, 'quality');
    await page.keyboard.press('Escape');
    await page.waitForURL((url) => url.pathname === '/' || url.pathname.endsWith('/index.html'));
    assert.ok(page.url().startsWith(origin));
  } finally {
    await close();
  }
});

const barHidden = (page) => page.evaluate(() => document.querySelector('.player-controls').classList.contains('is-hidden'));

test('in TV mode the bar hides after 3 s idle while playing even with the remote\'s focus on it, and the remote brings it back', async () => {
  const { page, close } = await openPlayer({ storage: { 'nalvo:tv': '1' }, clock: true });
  try {
    await startPlayback(page);
    await page.waitForFunction(() => document.querySelector('video').currentTime > 0.2);
    // Slowly, so that the 6 s fixture does not end while the timer is being driven.
    await page.evaluate(() => { document.querySelector('video').playbackRate = 0.25; });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    assert.equal((await focused(page)).inControls, true);
    await page.clock.runFor(3100);
    assert.equal(await barHidden(page), true);
    // A hidden bar holds no focus: the remote's keys are the player's again.
    assert.equal((await focused(page)).inControls, false);
    await page.keyboard.press('ArrowDown');
    assert.equal(await barHidden(page), false);
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-tv-start')), true);
  } finally {
    await close();
  }
});

test('in TV mode an option chosen with Enter leaves the focus on its menu\'s button, and Left moves along the bar', async () => {
  const { page, close } = await openPlayer({ storage: { 'nalvo:tv': '1' } });
  try {
    await startPlayback(page);
    await page.waitForSelector('.player-quality-selector');
    // Paused, the bar stays however slowly the machine runs the test.
    await page.evaluate(() => document.querySelector('video').pause());
    await page.keyboard.press('ArrowDown');
    for (let i = 0; i < 20 && (await focused(page)).menu !== 'quality'; i += 1) await page.keyboard.press('ArrowRight');
    assert.equal((await focused(page)).menu, 'quality');
    await page.keyboard.press('Enter');
    await page.keyboard.press('ArrowUp');
    assert.equal((await focused(page)).option, true);
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('[data-menu-trigger="quality"]', 'aria-expanded'), 'false');
    await page.waitForFunction(() => document.activeElement?.dataset?.menuTrigger === 'quality');
    const at = await page.evaluate(() => document.querySelector('video').currentTime);
    await page.keyboard.press('ArrowLeft');
    const now = await focused(page);
    assert.equal(now.inControls, true);
    assert.notEqual(now.menu, 'quality');
    assert.equal(await page.evaluate(() => document.querySelector('video').currentTime), at);
  } finally {
    await close();
  }
});

// A dub that no provider has: the error screen offers "try again" and "play
// sub". The stream information for the dub is counted as it is asked for.
async function openDubError() {
  const asked = { dub: 0 };
  const opened = await openPlayer({
    path: ANIME.replace('language=sub', 'language=dub'),
    storage: { 'nalvo:tv': '1', animePreferredQuality: '720p' },
    unavailable: (url) => url.searchParams.get('language') === 'dub',
    async routes(context) {
      await context.route((url) => isRoute('info')(url) && url.searchParams.get('language') === 'dub', (route) => {
        asked.dub += 1;
        return route.fulfill({
          status: 404, contentType: 'text/plain; charset=utf-8', body: 'this episode is unavailable from all providers... /ᐠ - ˕ -マ',
          headers: { 'x-error-class': 'dub-unavailable', 'cache-control': 'no-store' },
        });
      });
    },
  });
  await opened.page.waitForSelector('.video-loading.is-error button:has-text("play sub")', { timeout: 20000 });
  return { ...opened, asked };
}

const focusedErrorButton = (page) => page.evaluate(() => document.activeElement?.closest('.video-loading.is-error button')?.textContent ?? null);

async function arrowTo(page, label) {
  for (let i = 0; i < 10 && (await focusedErrorButton(page)) !== label; i += 1) {
    await page.keyboard.press(i % 4 < 2 ? 'ArrowUp' : 'ArrowDown');
  }
  assert.equal(await focusedErrorButton(page), label);
}

test('in TV mode a ten-key arrow walk reaches each button of the error screen; Enter on "try again" asks again, Back still leaves', async () => {
  const { page, origin, asked, close } = await openDubError();
  try {
    const reached = new Set();
    for (const key of ['ArrowRight', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowUp', 'ArrowLeft', 'ArrowDown', 'ArrowRight', 'ArrowUp', 'ArrowDown']) {
      await page.keyboard.press(key);
      const label = await focusedErrorButton(page);
      if (label) reached.add(label);
    }
    assert.deepEqual([...reached].sort(), ['play sub', 'try again']);
    // Down from the screen's last button goes on to the control bar.
    await arrowTo(page, 'play sub');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => Boolean(document.activeElement?.closest('.player-controls'))), true);

    await arrowTo(page, 'try again');
    const before = asked.dub;
    const askedAgain = page.waitForRequest((request) => {
      const url = new URL(request.url());
      return isRoute('info')(url) && url.searchParams.get('language') === 'dub';
    });
    await page.keyboard.press('Enter');
    await askedAgain;
    await page.waitForSelector('.video-loading.is-error button:has-text("try again")', { timeout: 20000 });
    assert.ok(asked.dub > before, `asked ${asked.dub} times, ${before} before Enter`);
    assert.equal(new URL(page.url()).searchParams.get('language'), 'dub');

    await page.keyboard.press('Escape');
    await page.waitForURL((url) => url.pathname === '/' || url.pathname.endsWith('/index.html'));
    assert.ok(page.url().startsWith(origin));
  } finally {
    await close();
  }
});

test('in TV mode Enter on the error screen\'s "play sub" plays the sub', async () => {
  const { page, close } = await openDubError();
  try {
    await arrowTo(page, 'play sub');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => new URL(location.href).searchParams.get('language') === 'sub');
    await startPlayback(page);
    await reachTime(page, 0.5);
    assert.equal(await page.$('.video-loading.is-error'), null);
  } finally {
    await close();
  }
});
