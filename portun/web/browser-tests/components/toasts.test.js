import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPage } from '../support/session.js';

const visibleToasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast:not(.is-hiding)')]
  .filter((t) => !t.classList.contains('is-stacked-hidden')).map((t) => t.querySelector('.toast-msg').textContent));

test('a fourth toast waits hidden until one of the first three goes', async () => {
  const { page, origin, close } = await openPage({ clock: true });
  try {
    await page.goto(`${origin}/browser-tests/support/harness.html`);
    await page.evaluate(() => {
      for (const n of [1, 2, 3]) window.showToast('info', `toast ${n}`, undefined, 3000 * n);
      window.showToast('success', 'toast 4', undefined, 10000);
    });
    assert.deepEqual(await visibleToasts(page), ['toast 4', 'toast 3', 'toast 2']);
    await page.clock.runFor(6500);
    assert.deepEqual(await visibleToasts(page), ['toast 4', 'toast 3', 'toast 1']);
  } finally {
    await close();
  }
});

test('hovering the stack keeps every toast; leaving lets them expire', async () => {
  const { page, origin, close } = await openPage({ clock: true });
  try {
    await page.goto(`${origin}/browser-tests/support/harness.html`);
    await page.evaluate(() => window.showToast('error', 'stay while hovered'));
    await page.hover('.toast');
    await page.clock.runFor(10000);
    assert.deepEqual(await visibleToasts(page), ['stay while hovered']);
    await page.mouse.move(5, 5);
    await page.clock.runFor(3200);
    assert.deepEqual(await visibleToasts(page), []);
    await page.clock.runFor(500);
    assert.equal(await page.locator('.toast').count(), 0);
  } finally {
    await close();
  }
});

test('toast messages and action labels are text; an action runs and dismisses', async () => {
  const { page, origin, close } = await openPage();
  try {
    await page.goto(`${origin}/browser-tests/support/harness.html`);
    await page.evaluate(() => {
      window.clicked = 0;
      window.harness.nalvo.notify('warning', '<img src=x onerror="window.pwned=1">', 'spinner', [
        { text: '<b>retry</b>', class: 'retry', callback: () => { window.clicked += 1; } },
      ]);
    });
    assert.equal(await page.locator('.toast-msg').textContent(), '<img src=x onerror="window.pwned=1">');
    assert.equal(await page.locator('.toast.warning .toast-icon svg').count(), 1);
    await page.click('.toast-btn.retry');
    assert.equal(await page.evaluate(() => window.clicked), 1);
    await page.waitForSelector('.toast', { state: 'detached' });
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  } finally {
    await close();
  }
});
