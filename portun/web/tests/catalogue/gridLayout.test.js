import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  canvasWindow, cardAt, cardRect, computeGridLayout, moveFocusIndex,
} from '../../src/catalogue/gridLayout.js';

test('grid layout: columns, card size, stride and height', () => {
  const cases = [
    // width, count, posters → columns, cardWidth, cardHeight, totalHeight
    [1000, 20, true, 6, (1000 - 60) / 6, 1.5 * ((1000 - 60) / 6), Math.ceil(20 / 6) * (1.5 * ((1000 - 60) / 6) + 12) - 12],
    [150, 3, true, 1, 150, 225, 3 * 237 - 12],
    [100, 1, true, 1, 100, 150, 150],
    [0, 5, true, 1, 0, 0, 5 * 12 - 12],
    [400, 0, true, 2, 194, 291, 0],
    [268, 4, false, 2, 130, Math.max(70, 1.05 * 130), 2 * (136.5 + 8) - 8],
    [100, 2, false, 1, 100, 105, 2 * 113 - 8],
    [50, 1, false, 1, 50, 70, 70],
  ];
  for (const [width, count, posters, columns, cardWidth, cardHeight, totalHeight] of cases) {
    const layout = computeGridLayout(width, count, posters);
    assert.equal(layout.columns, columns, `columns for ${width}`);
    assert.ok(Math.abs(layout.cardWidth - cardWidth) < 1e-9, `card width for ${width}`);
    assert.ok(Math.abs(layout.cardHeight - cardHeight) < 1e-9, `card height for ${width}`);
    assert.ok(Math.abs(layout.totalHeight - Math.max(0, totalHeight)) < 1e-9, `height for ${width}x${count}`);
  }
});

test('hit testing picks the card under a point and nothing in the gaps or past the end', () => {
  const layout = computeGridLayout(324, 5, true); // 2 columns of 156 x 234, gap 12
  assert.equal(layout.columns, 2);
  assert.equal(cardAt(layout, 10, 10), 0);
  assert.equal(cardAt(layout, 170, 10), 1);
  assert.equal(cardAt(layout, 160, 10), -1, 'between columns');
  assert.equal(cardAt(layout, 10, 240), -1, 'between rows');
  assert.equal(cardAt(layout, 10, 250), 2);
  assert.equal(cardAt(layout, 170, 2 * 246 + 5), -1, 'the last row has one card');
  assert.equal(cardAt(layout, -1, 5), -1);
  assert.deepEqual(cardRect(layout, 3), { x: 168, y: 246, width: 156, height: 234 });
});

test('the canvas band starts a row above the viewport and ends two rows below it', () => {
  const layout = computeGridLayout(324, 40, true); // stride 246, 20 rows
  const band = canvasWindow(layout, 1000, 600, 2);
  assert.equal(band.firstVisible, 4);
  assert.equal(band.firstRow, 3);
  assert.equal(band.lastRow, Math.ceil(1600 / 246) + 2);
  assert.equal(band.y, 3 * 246);
  assert.equal(band.firstAhead, 2);
  const top = canvasWindow(layout, -200, 600, 2);
  assert.equal(top.firstRow, 0);
  const end = canvasWindow(layout, layout.totalHeight - 100, 600, 2);
  assert.equal(end.lastRow, 19);
  assert.equal(end.y + end.height, layout.totalHeight);
  // Anywhere but at the ends, the band keeps its height while the page scrolls.
  const heights = new Set();
  for (let scroll = 300; scroll < 3000; scroll += 37) heights.add(canvasWindow(layout, scroll, 600, 2).height);
  assert.equal(heights.size, 1);
});

test('focus moves stay in the row and inside the list; up from the first row leaves the grid', () => {
  const layout = computeGridLayout(498, 8, true); // 3 columns; rows 0-2, 3-5, 6-7
  assert.equal(layout.columns, 3);
  const cases = [
    [0, 'ArrowLeft', 0], [2, 'ArrowRight', 2], [1, 'ArrowRight', 2], [3, 'ArrowLeft', 3],
    [1, 'ArrowUp', 'search'], [4, 'ArrowUp', 1], [1, 'ArrowDown', 4], [5, 'ArrowDown', 7], [7, 'ArrowDown', 7],
    [7, 'ArrowRight', 7], [4, 'Home', 0], [0, 'End', 7], [4, 'Escape', 4],
  ];
  for (const [from, key, to] of cases) assert.equal(moveFocusIndex(layout, from, key), to, `${key} from ${from}`);
});
