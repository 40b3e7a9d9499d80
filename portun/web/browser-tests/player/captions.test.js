import assert from 'node:assert/strict';
import { test } from 'node:test';
import { openPlayer, startPlayback } from '../support/playerPage.js';

const captionLook = (page) => page.$eval('.player-caption-text', (node) => ({
  text: node.textContent,
  color: getComputedStyle(node).color,
  scale: getComputedStyle(node).getPropertyValue('--caption-scale').trim(),
}));
const storedStyle = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('nalvo-caption-style')));
const choose = (page, key, value) => page.click(`.player-caption-options input[name="caption-${key}"][value="${value}"]`);

test('the subtitle style panel restyles the captions at once, stores the style, and resets it', async () => {
  const { page, close } = await openPlayer();
  try {
    await startPlayback(page);
    await page.waitForSelector('.player-caption-stack .player-caption-text');
    await page.mouse.move(400, 300);
    await page.click('button[aria-label="subtitles"]');
    await page.click('.player-subtitle-options button:has-text("subtitle style")');
    assert.equal(await page.getAttribute('.player-subtitle-options', 'role'), 'group');
    assert.equal(await page.isDisabled('.player-caption-options button:has-text("reset to default")'), true);

    await choose(page, 'color', 'cyan');
    await choose(page, 'size', 'large');
    assert.deepEqual(await captionLook(page), { text: 'hello from the english track', color: 'rgb(141, 241, 255)', scale: '1.3' });
    assert.deepEqual(await storedStyle(page), { size: 'large', color: 'cyan', background: 'dark', edge: 'shadow' });

    await page.click('.player-caption-options button:has-text("reset to default")');
    assert.deepEqual(await captionLook(page), { text: 'hello from the english track', color: 'rgb(255, 255, 255)', scale: '1' });
    assert.deepEqual(await storedStyle(page), { size: 'medium', color: 'white', background: 'dark', edge: 'shadow' });
    assert.equal(await page.isDisabled('.player-caption-options button:has-text("reset to default")'), true);
  } finally {
    await close();
  }
});

test('with subtitles off, the open style panel shows a sample caption in the chosen style', async () => {
  const { page, close } = await openPlayer({ storage: { 'nalvo-anime-subtitle': 'off' } });
  try {
    await startPlayback(page);
    await page.waitForFunction(() => document.querySelector('video').currentTime > 0.3);
    assert.equal(await page.$('.player-caption-text'), null);
    await page.mouse.move(400, 300);
    await page.click('button[aria-label="subtitles"]');
    await page.click('.player-subtitle-options button:has-text("subtitle style")');
    await page.waitForSelector('.player-caption-text');
    await choose(page, 'color', 'yellow');
    assert.deepEqual(await captionLook(page), { text: 'this is how your subtitles look', color: 'rgb(255, 228, 92)', scale: '1' });
    assert.equal(await page.$$eval('.player-caption-text', (nodes) => nodes.length), 1);
    // Closing the panel takes the sample away.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.player-caption-text'));
  } finally {
    await close();
  }
});
