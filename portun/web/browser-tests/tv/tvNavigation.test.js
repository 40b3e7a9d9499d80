import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from '../support/session.js';

const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? null);

async function tvLayout(page, origin) {
  await page.goto(`${origin}/browser-tests/support/harness.html?tv=1`);
  await page.evaluate(() => {
    window.harness.mount('tvLayout');
    window.harness.nalvo.initTvMode();
  });
}

test('a TV user agent gets the fixed viewport, reduced motion and tv-mode', async () => {
  const { page, origin, close } = await openPage({ userAgent: 'Mozilla/5.0 (Linux) NalvoTV/1.0' });
  try {
    await page.goto(`${origin}/index.html`);
    const state = await page.evaluate(() => ({
      root: document.documentElement.classList.contains('tv-mode'),
      body: document.body.classList.contains('tv-mode'),
      motion: document.documentElement.dataset.motion,
      viewport: document.querySelector('meta[name="viewport"]').content,
      back: typeof window.__nalvoTvBack,
    }));
    assert.deepEqual(state, { root: true, body: true, motion: 'reduced', viewport: 'width=1280, user-scalable=no', back: 'function' });
  } finally {
    await close();
  }
});

test('tv=1 switches TV mode on for later pages too, without the viewport and motion of a TV', async () => {
  const { page, origin, close } = await openPage();
  try {
    await page.goto(`${origin}/index.html?tv=1`);
    // A player address with ids: without any the player goes back to the catalogue.
    await page.goto(`${origin}/player.html?anilist_id=1&episode=1`);
    const state = await page.evaluate(() => ({
      tv: document.documentElement.classList.contains('tv-mode'),
      motion: document.documentElement.dataset.motion ?? null,
      viewport: document.querySelector('meta[name="viewport"]').content,
      stored: localStorage.getItem('nalvo:tv'),
    }));
    assert.deepEqual(state, { tv: true, motion: null, viewport: 'width=device-width, initial-scale=1.0', stored: '1' });
  } finally {
    await close();
  }
});

test('without a trigger the pages stay in desktop mode', async () => {
  const { page, origin, close } = await openPage();
  try {
    await page.goto(`${origin}/index.html`);
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('tv-mode')), false);
    assert.equal(await page.evaluate(() => window.__nalvoTvBack), undefined);
  } finally {
    await close();
  }
});

test('the first control gets the focus; arrows move along the row before a nearer control below', async () => {
  const { page, origin, close } = await openPage();
  try {
    await tvLayout(page, origin);
    await page.waitForFunction(() => document.activeElement?.id === 'search');
    await page.focus('#b');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedId(page), 'c');
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusedId(page), 'below');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focusedId(page), 'b');
  } finally {
    await close();
  }
});

test('tabs: left and right click the neighbour, nothing past the ends', async () => {
  const { page, origin, close } = await openPage();
  try {
    await tvLayout(page, origin);
    await page.focus('#t1');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focusedId(page), 't1');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focusedId(page), 't2');
    assert.deepEqual(await page.evaluate(() => window.tabClicks), ['t2']);
  } finally {
    await close();
  }
});

test('Enter on a search field does not click it; left and right stay with the caret', async () => {
  const { page, origin, close } = await openPage();
  try {
    await tvLayout(page, origin);
    await page.focus('#search');
    await page.keyboard.type('frieren');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('Enter');
    const state = await page.evaluate(() => ({ id: document.activeElement.id, caret: document.activeElement.selectionStart }));
    assert.deepEqual(state, { id: 'search', caret: 6 });
  } finally {
    await close();
  }
});

test('a dialog takes the focus, keeps it, and gives it back when it closes; tvBack reports what it closed', async () => {
  const { page, origin, close } = await openPage();
  try {
    await tvLayout(page, origin);
    assert.equal(await page.evaluate(() => window.__nalvoTvBack()), false);
    await page.focus('#open-dialog');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.id === 'dialog-episode');
    await page.focus('#a');
    await page.keyboard.press('ArrowDown');
    assert.ok(['dialog-episode', 'dialog-close'].includes(await focusedId(page)), 'an arrow key brings the focus into the dialog');
    await page.evaluate(() => {
      document.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') document.getElementById('dialog-close').click();
      }, { once: true });
    });
    assert.equal(await page.evaluate(() => window.__nalvoTvBack()), true);
    await page.waitForSelector('#dialog', { state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.id === 'open-dialog');
  } finally {
    await close();
  }
});
