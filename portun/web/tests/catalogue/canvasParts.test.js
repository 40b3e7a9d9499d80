import assert from 'node:assert/strict';
import { test } from 'node:test';
import { cubicBezier, durationMs, ease } from '../../src/catalogue/canvasTheme.js';
import { ratingColour, wrapText } from '../../src/catalogue/cardPainter.js';
import { retryAddress } from '../../src/catalogue/posterRetry.js';

test('the ease curve matches its known points and a linear curve is the identity', () => {
  assert.equal(ease(0), 0);
  assert.equal(ease(1), 1);
  assert.ok(Math.abs(ease(0.5) - 0.8024033877399112) < 1e-4);
  assert.ok(Math.abs(ease(0.25) - 0.4085) < 1e-3);
  const linear = cubicBezier(0, 0, 1, 1);
  for (const t of [0.1, 0.33, 0.9]) assert.ok(Math.abs(linear(t) - t) < 1e-5);
  for (let t = 0.05; t < 1; t += 0.05) assert.ok(ease(t) >= ease(t - 0.05), 'never goes back');
});

test('theme durations in seconds or milliseconds', () => {
  const cases = [['0.12s', 120], [' 180ms ', 180], ['1s', 1000], ['', 7], ['fast', 7], ['-1s', 7], [undefined, 7]];
  for (const [text, ms] of cases) assert.equal(durationMs(text, 7), ms, String(text));
});

test('titles wrap greedily at word boundaries, cutting a word longer than a line', () => {
  const measure = (text) => text.length * 5; // 5 px per character
  assert.deepEqual(wrapText(measure, 'the quick brown fox', 50), ['the quick', 'brown fox']);
  assert.deepEqual(wrapText(measure, '  spaced   out  ', 100), ['spaced out']);
  assert.deepEqual(wrapText(measure, 'supercalifragilistic', 40), ['supercal', 'ifragili', 'stic']);
  assert.deepEqual(wrapText(measure, '', 40), []);
});

test('rating colours by band', () => {
  const theme = { ratingHigh: 'g', ratingMid: 'y', ratingLow: 'r' };
  assert.deepEqual([9, 8, 7.9, 6, 5.9].map((r) => ratingColour(theme, r)), ['g', 'g', 'y', 'y', 'r']);
});

test('poster retries mark root-relative addresses with the attempt, before any fragment', () => {
  const cases = [
    ['/!cover!/abc/', 0, '/!cover!/abc/'],
    ['/!cover!/abc/', 1, '/!cover!/abc/?image-retry=1'],
    ['/p?x=1', 2, '/p?x=1&image-retry=2'],
    ['/p#top', 3, '/p?image-retry=3#top'],
    ['/p?x=1#f', 1, '/p?x=1&image-retry=1#f'],
    ['//cdn.example/p', 1, '//cdn.example/p'],
    ['http://127.0.0.1:4455/p', 1, 'http://127.0.0.1:4455/p'],
  ];
  for (const [address, attempt, expected] of cases) assert.equal(retryAddress(address, attempt), expected, address);
});
