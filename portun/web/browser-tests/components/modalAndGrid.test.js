import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from '../support/session.js';

const overlayShown = (page) => page.evaluate(() => document.getElementById('overlay').classList.contains('show'));
const motionPaused = (page) => page.evaluate(() => document.documentElement.classList.contains('modal-motion-paused'));

test('two modals share the overlay: closing the first leaves it, closing the second hides it', async () => {
  const { page, origin, close } = await openPage();
  try {
    await page.goto(`${origin}/browser-tests/support/harness.html`);
    await page.evaluate(() => window.harness.mount('twoModals'));
    await page.waitForSelector('#modal-a.modal-visible');
    assert.equal(await overlayShown(page), true);
    assert.equal(await motionPaused(page), true);
    // Both dialogs sit in the same place; the second covers the first.
    await page.locator('#modal-a .close').dispatchEvent('click');
    await page.waitForSelector('#modal-a', { state: 'detached' });
    assert.equal(await overlayShown(page), true);
    assert.equal(await motionPaused(page), true);
    await page.keyboard.press('Escape');
    await page.waitForSelector('#modal-b', { state: 'detached' });
    assert.equal(await overlayShown(page), false);
    assert.equal(await motionPaused(page), false);
  } finally {
    await close();
  }
});

test('a grid of 1,000 buttons in 10 columns renders the rows around the view, spacers keep the height', async () => {
  const { page, origin, close } = await openPage();
  try {
    await page.goto(`${origin}/browser-tests/support/harness.html`);
    await page.evaluate(() => window.harness.mount('grid', { count: 1000, columns: 10 }));
    const state = () => page.evaluate(() => {
      const grid = document.getElementById('grid');
      const buttons = [...grid.querySelectorAll('button')].map((b) => Number(b.textContent));
      return { first: buttons[0], last: buttons.at(-1), count: buttons.length, height: grid.getBoundingClientRect().height };
    });
    await page.waitForFunction(() => document.querySelectorAll('#grid button').length > 18);
    const top = await state();
    // 800 px of window over 42 px rows: 20 rows in view plus two below.
    assert.equal(top.first, 1);
    assert.equal(top.count % 10, 0);
    assert.ok(top.count <= 230, `${top.count} buttons`);
    const fullHeight = 100 * 42 - 6;
    assert.equal(Math.round(top.height), fullHeight);
    await page.evaluate(() => window.scrollTo(0, 42 * 50));
    await page.waitForFunction(() => Number(document.querySelector('#grid button').textContent) > 1);
    const middle = await state();
    assert.equal(middle.first, 1 + 10 * (50 - 2));
    assert.ok(middle.count <= 260);
    assert.equal(Math.round(middle.height), fullHeight);
  } finally {
    await close();
  }
});
