// TV mode as a remote drives it: leaving it with tv=0, and the player with
// arrows, Enter and Back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPlayer, startPlayback } from '../support/playerPage.js';
import { openPage } from '../support/session.js';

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
